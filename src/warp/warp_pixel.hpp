#pragma once
// The per-pixel semantics of the warp, shared by the CUDA kernel and the CPU backend.
//
// Source positions are pixel-corner coordinates: source pixel i covers [i, i + 1) with its centre
// at i + 0.5, as GDAL's warper counts. Every output pixel's position is interpolated bilinearly
// from a fixed lattice of control points of the output grid (node i at column min(i × step_x,
// width − 1), likewise for rows with step_y), so a pixel's position depends on the output grid
// alone, not on strips or workers. A failed control point is NaN and makes the pixels of its cells
// invalid.

#include <cmath>
#include <cstdint>

#include "gpu/host_device.hpp"
#include "warp/resampling.hpp"

namespace gridmill::warp {

// The lattice rows one strip uses: node rows first_row .. first_row + rows − 1, each `columns`
// nodes, positions relative to the source window.
struct WarpLattice {
    const float* map_x = nullptr;
    const float* map_y = nullptr;
    int32_t columns = 0;
    int32_t first_row = 0;
    int32_t step_x = 1;  // output pixels between nodes along a row
    int32_t step_y = 1;  // and along a column
    int32_t out_width = 0;
    int32_t out_height = 0;
};

// One strip's source window: band_count planes of width × height floats (row pitch width), and
// where the source raster itself lies in window coordinates. Band nodata values are left out of
// the sampling.
struct WarpSource {
    const float* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    float raster_x0 = 0.0f, raster_y0 = 0.0f, raster_x1 = 0.0f, raster_y1 = 0.0f;
    int32_t band_count = 0;
    const float* band_nodata = nullptr;        // band_count values
    const int32_t* band_has_nodata = nullptr;  // band_count flags
    Resampling resampling = Resampling::bilinear;
};

// Nodes along an axis of `size` pixels at spacing `step` (the last one on the last pixel).
GRIDMILL_HOST_DEVICE inline int32_t lattice_nodes(int32_t size, int32_t step) {
    return size <= 1 ? 1 : (size - 2) / step + 2;
}

GRIDMILL_HOST_DEVICE inline int32_t lattice_position(int32_t node, int32_t size, int32_t step) {
    const int64_t position = int64_t(node) * step;
    return position < size - 1 ? int32_t(position) : size - 1;
}

// The cell of pixel p along an axis and the pixel's fraction across it.
GRIDMILL_HOST_DEVICE inline void lattice_cell(int32_t p, int32_t size, int32_t step, int32_t* cell,
                                              float* fraction) {
    const int32_t nodes = lattice_nodes(size, step);
    if (nodes < 2) {
        *cell = 0;
        *fraction = 0.0f;
        return;
    }
    int32_t c = p / step;
    c = c < nodes - 2 ? c : nodes - 2;
    const int32_t start = lattice_position(c, size, step);
    const int32_t end = lattice_position(c + 1, size, step);
    *cell = c;
    *fraction = float(p - start) / float(end - start);
}

// A lattice value between two node rows: the top node's value moved the fraction fy towards the
// bottom node's. Positions are interpolated along the column first, then along the row, so a CPU
// launcher can do the first step once per row and get the very same values.
GRIDMILL_HOST_DEVICE inline float between_rows(float top, float bottom, float fy) {
    return top + (bottom - top) * fy;
}

GRIDMILL_HOST_DEVICE inline float between_columns(float left, float right, float fx) {
    return left + (right - left) * fx;
}

// The offsets of a pixel's four lattice nodes: its cell's top-left node k, and the steps to the
// node on its right and the node below (0 when the lattice has a single column or row).
struct LatticeCorner {
    int64_t k = 0;
    int64_t right = 0;
    int64_t below = 0;
};

GRIDMILL_HOST_DEVICE inline LatticeCorner lattice_corner(const WarpLattice& lattice, int32_t cx,
                                                         int32_t cy) {
    LatticeCorner corner;
    corner.k = int64_t(cy - lattice.first_row) * lattice.columns + cx;
    corner.right = lattice.columns > 1 ? 1 : 0;
    corner.below = lattice_nodes(lattice.out_height, lattice.step_y) > 1 ? lattice.columns : 0;
    return corner;
}

// The source position of output pixel (x, y), in window coordinates; NaN when a node of its cell
// failed (NaN × 0 is NaN, so a failed corner counts even where its weight is 0).
GRIDMILL_HOST_DEVICE inline void warp_position(const WarpLattice& lattice, int32_t x, int32_t y,
                                               float* sx, float* sy) {
    int32_t cx = 0, cy = 0;
    float fx = 0.0f, fy = 0.0f;
    lattice_cell(x, lattice.out_width, lattice.step_x, &cx, &fx);
    lattice_cell(y, lattice.out_height, lattice.step_y, &cy, &fy);
    const LatticeCorner c = lattice_corner(lattice, cx, cy);
    const float* mx = lattice.map_x;
    const float* my = lattice.map_y;
    *sx = between_columns(between_rows(mx[c.k], mx[c.k + c.below], fy),
                          between_rows(mx[c.k + c.right], mx[c.k + c.right + c.below], fy), fx);
    *sy = between_columns(between_rows(my[c.k], my[c.k + c.below], fy),
                          between_rows(my[c.k + c.right], my[c.k + c.right + c.below], fy), fx);
}

GRIDMILL_HOST_DEVICE inline bool is_band_nodata(const WarpSource& source, int32_t band, float v) {
    if (!source.band_has_nodata[band]) {
        return false;
    }
    const float nodata = source.band_nodata[band];
    return v == nodata || (v != v && nodata != nodata);
}

GRIDMILL_HOST_DEVICE inline int32_t clamp_index(int32_t i, int32_t size) {
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

// One band's value at (sx, sy); false when there is none (outside the source, or only the band's
// nodata around it).
GRIDMILL_HOST_DEVICE inline bool sample_band(const WarpSource& source, int32_t band, float sx,
                                             float sy, float* value) {
    const float* plane = source.pixels + int64_t(band) * source.width * source.height;
    if (source.resampling == Resampling::nearest) {
        const int32_t i = clamp_index(int32_t(floorf(sx)), source.width);
        const int32_t j = clamp_index(int32_t(floorf(sy)), source.height);
        const float v = plane[int64_t(j) * source.width + i];
        *value = v;
        return !is_band_nodata(source, band, v);
    }
    // Pixel centres sit at i + 0.5; neighbours beyond the window (which holds every source pixel
    // the strip can reach) are clamped to it, which equals GDAL's renormalised edge weights.
    const float u = sx - 0.5f, v = sy - 0.5f;
    const float fu = floorf(u), fv = floorf(v);
    const float a = u - fu, b = v - fv;
    const int32_t i0 = clamp_index(int32_t(fu), source.width);
    const int32_t i1 = clamp_index(int32_t(fu) + 1, source.width);
    const int32_t j0 = clamp_index(int32_t(fv), source.height);
    const int32_t j1 = clamp_index(int32_t(fv) + 1, source.height);
    const float t[4] = {
        plane[int64_t(j0) * source.width + i0], plane[int64_t(j0) * source.width + i1],
        plane[int64_t(j1) * source.width + i0], plane[int64_t(j1) * source.width + i1]};
    const float w[4] = {(1.0f - a) * (1.0f - b), a * (1.0f - b), (1.0f - a) * b, a * b};
    float sum = 0.0f, weight = 0.0f;
    bool all_data = true;
    for (int n = 0; n < 4; ++n) {
        if (is_band_nodata(source, band, t[n])) {
            all_data = false;
        } else if (w[n] != 0.0f) {
            sum += w[n] * t[n];
            weight += w[n];
        }
    }
    if (all_data) {
        *value = sum;
        return true;
    }
    if (weight == 0.0f) {
        return false;
    }
    *value = sum / weight;
    return true;
}

// Samples every band at (sx, sy) for the pixel at `index` of the strip: band b's value goes to
// out[b × band_stride + index]; returns false when the pixel has no value in some band (the
// caller then marks it nodata).
GRIDMILL_HOST_DEVICE inline bool warp_sample(const WarpSource& source, float sx, float sy,
                                             float* out, uint64_t index, uint64_t band_stride) {
    // Ordered comparisons: a NaN position is outside.
    const bool inside = sx >= source.raster_x0 && sx < source.raster_x1 && sy >= source.raster_y0 &&
                        sy < source.raster_y1 && source.width > 0 && source.height > 0;
    bool valid = inside;
    for (int32_t band = 0; band < source.band_count; ++band) {
        float value = 0.0f;
        if (inside && !sample_band(source, band, sx, sy, &value)) {
            valid = false;
        }
        out[uint64_t(band) * band_stride + index] = value;
    }
    return valid;
}

// Warps output pixel (x, y) of the strip (y_local rows into it).
GRIDMILL_HOST_DEVICE inline bool warp_pixel(const WarpLattice& lattice, const WarpSource& source,
                                            int32_t x, int32_t y, int32_t y_local, float* out,
                                            uint64_t band_stride) {
    float sx = 0.0f, sy = 0.0f;
    warp_position(lattice, x, y, &sx, &sy);
    const uint64_t index = uint64_t(y_local) * uint64_t(lattice.out_width) + uint64_t(x);
    return warp_sample(source, sx, sy, out, index, band_stride);
}

}  // namespace gridmill::warp
