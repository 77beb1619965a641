#pragma once
// The mapping from output pixels to source pixels, one per worker (a GDAL coordinate
// transformation is not shared between threads), and the control lattice it maps.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "source/raster_grid.hpp"
#include "source/raster_window.hpp"

class OGRCoordinateTransformation;

namespace gridmill::warp {

struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* transform) const;
};

struct WarpTransform {
    std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> transform;  // target → source
    std::array<double, 6> source_inverse_geotransform{};
    std::array<double, 6> target_geotransform{};
};

// Throws "Cannot create coordinate transformation for warp." when GDAL has no transformation from
// the target grid's CRS to the source's, or the source's geotransform has no inverse.
WarpTransform create_warp_transform(const source::RasterGrid& source,
                                    const source::RasterGrid& target);

// Largest spacing of control points tried, and how far (in source pixels) a position
// interpolated along one axis may stray from the exact one.
inline constexpr int32_t kMaxLatticeStep = 32;
inline constexpr double kMaxPositionError = 0.001;

// Output pixels between neighbouring control points, along x and along y.
struct LatticeSpacing {
    int32_t x = 1;
    int32_t y = 1;
};

// For each axis the widest spacing (32, 16, .. 1 output pixels) whose linear interpolation stays
// within kMaxPositionError of the exact positions at pixels sampled over the whole grid. It
// depends on the output grid and the source only, never on strips or workers.
LatticeSpacing choose_lattice_spacing(const WarpTransform& warp, int32_t out_width,
                                      int32_t out_height);

// The source positions of lattice node rows first_row .. first_row + rows − 1 of an output grid
// out_width × out_height, each row `lattice_nodes(out_width, spacing.x)` nodes, mapped at pixel
// centres.
void map_lattice_rows(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                      LatticeSpacing spacing, int32_t first_row, int32_t rows,
                      std::vector<double>& x, std::vector<double>& y);

// Every source pixel that a position within the finite points' extent can sample (one pixel of
// margin for bilinear neighbours), cut to the source raster; empty when no point is finite or the
// extent misses the raster.
source::RasterWindow source_window(const std::vector<double>& x, const std::vector<double>& y,
                                   int32_t source_width, int32_t source_height);

}  // namespace gridmill::warp
