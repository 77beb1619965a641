#pragma once
// Warp lattices and one-band sources built by hand for the per-pixel warp tests.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "warp/resampling.hpp"
#include "warp/warp_pixel.hpp"

namespace gridmill::warp {

// A lattice over a width × height output grid, nodes `step` apart, whose node at output position
// (px, py) maps to the source position map(px, py) (a pair). The positions are the pixel centres,
// or the pixel corners (one more point each way) when `corners` is set, as area methods read.
struct MappedLattice {
    std::vector<double> x, y;
    WarpLattice lattice;

    template <typename Map>
    MappedLattice(bool corners, int32_t width, int32_t height, int32_t step, Map map) {
        const int32_t points_x = width + (corners ? 1 : 0), points_y = height + (corners ? 1 : 0);
        const double offset = corners ? 0.0 : 0.5;
        const int32_t columns = lattice_nodes(points_x, step);
        const int32_t rows = lattice_nodes(points_y, step);
        for (int32_t j = 0; j < rows; ++j) {
            for (int32_t i = 0; i < columns; ++i) {
                const auto [sx, sy] = map(lattice_position(i, points_x, step) + offset,
                                          lattice_position(j, points_y, step) + offset);
                x.push_back(sx);
                y.push_back(sy);
            }
        }
        lattice = WarpLattice{x.data(), y.data(), columns, 0, step, step, points_x, points_y};
    }
    MappedLattice(const MappedLattice&) = delete;
    MappedLattice& operator=(const MappedLattice&) = delete;
};

// One band of width × height pixels holding value(i) at index i, all of it the window; with a
// nodata value when `has_nodata`.
struct OneBandSource {
    std::vector<float> pixels;
    float nodata = 0.0f;
    int32_t has_nodata = 0;
    WarpSource source;

    template <typename Value>
    OneBandSource(int32_t width, int32_t height, Resampling resampling, Value value,
                  int32_t declares_nodata, float nodata_value)
        : pixels(size_t(width) * size_t(height)),
          nodata(nodata_value),
          has_nodata(declares_nodata) {
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = value(i);
        }
        source.pixels = pixels.data();
        source.width = width;
        source.height = height;
        source.raster_width = width;
        source.raster_height = height;
        source.band_count = 1;
        source.band_nodata = &nodata;
        source.band_has_nodata = &has_nodata;
        source.any_nodata = true;
        source.resampling = resampling;
    }
    OneBandSource(const OneBandSource&) = delete;
    OneBandSource& operator=(const OneBandSource&) = delete;

    float& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(source.width) + size_t(x)]; }
    float at(int32_t x, int32_t y) const {
        return pixels[size_t(y) * size_t(source.width) + size_t(x)];
    }
};

}  // namespace gridmill::warp
