#pragma once
// The per-pixel semantics of the warp, shared by the CUDA kernel and the CPU backend.
//
// Source positions are pixel-corner coordinates of the source raster, in double precision as
// gdalwarp computes them: source pixel i covers [i, i + 1) with its centre at i + 0.5. A position
// is interpolated bilinearly from a fixed lattice of control points of the output grid (node i
// at column min(i × step_x, width − 1), likewise for rows with step_y), so a pixel's position
// depends on the output grid alone, not on strips or workers. Cells of the lattice where
// interpolation cannot be trusted (a failed corner, or a probe that strays from the exact
// position) hold the exact position of each of their pixels instead; a failed position is NaN.

#include <cmath>
#include <cstdint>
#include <limits>

#include "gpu/host_device.hpp"
#include "warp/band_taps.hpp"
#include "warp/interpolation_filters.hpp"
#include "warp/resampling.hpp"

namespace gridmill::warp {

// A cell's entry in WarpLattice::exact_offset: its positions are interpolated, or the cell and
// everything around it failed to map (no pixel of it has a position).
inline constexpr int64_t kInterpolatedCell = -1;
inline constexpr int64_t kFailedCell = -2;

// The lattice rows one strip uses: node rows first_row .. first_row + rows − 1, each `columns`
// nodes, and the cells between them.
struct WarpLattice {
    const double* map_x = nullptr;
    const double* map_y = nullptr;
    int32_t columns = 0;
    int32_t first_row = 0;
    int32_t step_x = 1;  // output pixels between nodes along a row
    int32_t step_y = 1;  // and along a column
    int32_t out_width = 0;
    int32_t out_height = 0;
    // Per cell (row-major, cell_columns(out_width, step_x) per row, from cell row first_row):
    // kInterpolatedCell, kFailedCell, or where the cell's exact positions start in exact_x and
    // exact_y, one per pixel of the cell, row-major. Null: every cell is interpolated.
    const int64_t* exact_offset = nullptr;
    const double* exact_x = nullptr;
    const double* exact_y = nullptr;
    // The output columns a launch computes, within the row: pixels of other columns are left as
    // they are (a clip overwrites them).
    int32_t first_column = 0;
    int32_t last_column = std::numeric_limits<int32_t>::max();
};

// Output columns first .. end − 1 of a row.
struct ColumnSpan {
    int32_t first = 0;
    int32_t end = 0;
};

// One strip's source window: band_count planes of width × height floats (row pitch width),
// whose top-left pixel is (x_off, y_off) of the source raster of raster_width × raster_height.
// Band nodata values are left out of the sampling.
struct WarpSource {
    const float* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t x_off = 0;
    int32_t y_off = 0;
    int32_t raster_width = 0;
    int32_t raster_height = 0;
    int32_t band_count = 0;
    const float* band_nodata = nullptr;        // band_count values
    const int32_t* band_has_nodata = nullptr;  // band_count flags
    bool any_nodata = false;                   // some band declares a nodata value
    Resampling resampling = Resampling::bilinear;
    // The output grid's kernel scale (kernel_scale): below 1 the interpolating kernels widen.
    double scale_x = 1.0;
    double scale_y = 1.0;
    // A widened lanczos reads its filter at tap × scale whatever the point (tap_distance), so a
    // launcher may work its weights out once: by tap + reach (filter_reach) along x and along y.
    // Null: each pixel works them out.
    const double* widened_lanczos_x = nullptr;
    const double* widened_lanczos_y = nullptr;
};

// Nodes along an axis of `size` pixels at spacing `step` (the last one on the last pixel).
GRIDMILL_HOST_DEVICE inline int32_t lattice_nodes(int32_t size, int32_t step) {
    return size <= 1 ? 1 : (size - 2) / step + 2;
}

GRIDMILL_HOST_DEVICE inline int32_t lattice_position(int32_t node, int32_t size, int32_t step) {
    const int64_t position = int64_t(node) * step;
    return position < size - 1 ? int32_t(position) : size - 1;
}

// Cells along an axis: one between each pair of neighbouring nodes, or one when there is a
// single node.
GRIDMILL_HOST_DEVICE inline int32_t lattice_cells(int32_t size, int32_t step) {
    const int32_t nodes = lattice_nodes(size, step);
    return nodes > 1 ? nodes - 1 : 1;
}

// The cell of pixel p along an axis and the pixel's fraction across it.
GRIDMILL_HOST_DEVICE inline void lattice_cell(int32_t p, int32_t size, int32_t step, int32_t* cell,
                                              double* fraction) {
    const int32_t nodes = lattice_nodes(size, step);
    if (nodes < 2) {
        *cell = 0;
        *fraction = 0.0;
        return;
    }
    int32_t c = p / step;
    c = c < nodes - 2 ? c : nodes - 2;
    const int32_t start = lattice_position(c, size, step);
    const int32_t end = lattice_position(c + 1, size, step);
    *cell = c;
    *fraction = double(p - start) / double(end - start);
}

// The pixels of cell c along an axis: its start node's pixel up to the next node's, which
// belongs to the next cell except after the last one.
GRIDMILL_HOST_DEVICE inline void cell_pixels(int32_t c, int32_t size, int32_t step, int32_t* first,
                                             int32_t* count) {
    const int32_t nodes = lattice_nodes(size, step);
    *first = nodes < 2 ? 0 : lattice_position(c, size, step);
    const int32_t end = nodes < 2 || c == nodes - 2 ? size : lattice_position(c + 1, size, step);
    *count = end - *first;
}

// A lattice value between two node rows: the top node's value moved the fraction fy towards the
// bottom node's. Positions are interpolated along the column first, then along the row, so a CPU
// launcher can do the first step once per row and get the very same values.
GRIDMILL_HOST_DEVICE inline double between_rows(double top, double bottom, double fy) {
    return top + (bottom - top) * fy;
}

GRIDMILL_HOST_DEVICE inline double between_columns(double left, double right, double fx) {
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

// Where cell (cx, cy) keeps its positions (see WarpLattice::exact_offset).
GRIDMILL_HOST_DEVICE inline int64_t cell_exact_offset(const WarpLattice& lattice, int32_t cx,
                                                      int32_t cy) {
    if (lattice.exact_offset == nullptr) {
        return kInterpolatedCell;
    }
    const int64_t cells_per_row = lattice_cells(lattice.out_width, lattice.step_x);
    return lattice.exact_offset[int64_t(cy - lattice.first_row) * cells_per_row + cx];
}

// The exact position of pixel (x, y) of cell (cx, cy), whose positions start at `offset`.
GRIDMILL_HOST_DEVICE inline void exact_position(const WarpLattice& lattice, int64_t offset,
                                                int32_t cx, int32_t cy, int32_t x, int32_t y,
                                                double* sx, double* sy) {
    if (offset == kFailedCell) {
        *sx = NAN;
        *sy = NAN;
        return;
    }
    int32_t left = 0, columns = 0, top = 0, rows = 0;
    cell_pixels(cx, lattice.out_width, lattice.step_x, &left, &columns);
    cell_pixels(cy, lattice.out_height, lattice.step_y, &top, &rows);
    const int64_t k = offset + int64_t(y - top) * columns + (x - left);
    *sx = lattice.exact_x[k];
    *sy = lattice.exact_y[k];
}

// The source position of output pixel (x, y); NaN when it has none (a failed point, or a failed
// node of its interpolated cell: NaN × 0 is NaN, so a failed corner counts even where its weight
// is 0).
GRIDMILL_HOST_DEVICE inline void warp_position(const WarpLattice& lattice, int32_t x, int32_t y,
                                               double* sx, double* sy) {
    int32_t cx = 0, cy = 0;
    double fx = 0.0, fy = 0.0;
    lattice_cell(x, lattice.out_width, lattice.step_x, &cx, &fx);
    lattice_cell(y, lattice.out_height, lattice.step_y, &cy, &fy);
    const int64_t offset = cell_exact_offset(lattice, cx, cy);
    if (offset != kInterpolatedCell) {
        exact_position(lattice, offset, cx, cy, x, y, sx, sy);
        return;
    }
    const LatticeCorner c = lattice_corner(lattice, cx, cy);
    const double* mx = lattice.map_x;
    const double* my = lattice.map_y;
    *sx = between_columns(between_rows(mx[c.k], mx[c.k + c.below], fy),
                          between_rows(mx[c.k + c.right], mx[c.k + c.right + c.below], fy), fx);
    *sy = between_columns(between_rows(my[c.k], my[c.k + c.below], fy),
                          between_rows(my[c.k + c.right], my[c.k + c.right + c.below], fy), fx);
}

// floor() of a finite value well within int64's range, without a library call where the
// target has no rounding instruction.
GRIDMILL_HOST_DEVICE inline int64_t floor_to_int(double value) {
    const int64_t truncated = int64_t(value);
    return truncated - (double(truncated) > value ? 1 : 0);
}

// gdalwarp's pixel of a position: positions a hair before a pixel edge (1e-10 pixel) count as
// past it, so a position that lands on the raster's far edge through rounding still reads the
// last pixel, and one just short of it does not.
inline constexpr double kEdgeTolerance = 1e-10;

GRIDMILL_HOST_DEVICE inline int64_t pixel_of(double position) {
    return floor_to_int(position + kEdgeTolerance);
}

// A position reads the raster when it is not before its first pixel and its pixel is one of the
// raster's: pixel_of(p) < size, which for a whole size is p + kEdgeTolerance < size. Ordered
// comparisons: a NaN position is outside.
GRIDMILL_HOST_DEVICE inline bool inside_raster(const WarpSource& source, double sx, double sy) {
    return sx >= 0.0 && sy >= 0.0 && sx + kEdgeTolerance < double(source.raster_width) &&
           sy + kEdgeTolerance < double(source.raster_height) && source.width > 0 &&
           source.height > 0;
}

GRIDMILL_HOST_DEVICE inline bool is_band_nodata(const WarpSource& source, int32_t band, float v) {
    if (!source.band_has_nodata[band]) {
        return false;
    }
    const float nodata = source.band_nodata[band];
    return v == nodata || (v != v && nodata != nodata);
}

// A position inside the raster, and the pixel under it as an index of the window's planes.
// A lanczos at full scale may come with its tap weights along x and then y worked out beforehand
// (lanczos_tap_weights of the point's du and dv, kLanczosTaps each).
struct SamplePoint {
    double x = 0.0;
    double y = 0.0;
    int64_t under = 0;
    const double* lanczos_weights = nullptr;
};

GRIDMILL_HOST_DEVICE inline SamplePoint sample_point(const WarpSource& source, double sx,
                                                     double sy) {
    SamplePoint point;
    point.x = sx;
    point.y = sy;
    if (source.resampling != Resampling::nearest && !source.any_nodata) {
        return point;  // bilinear without nodata never looks at the pixel under the point
    }
    const int32_t i = window_index(pixel_of(sx), source.x_off, source.width);
    const int32_t j = window_index(pixel_of(sy), source.y_off, source.height);
    point.under = int64_t(j) * source.width + i;
    return point;
}

// Whether some band has data in the pixel under the point. As gdalwarp, a target pixel whose
// sample point lies where every band holds its nodata has no value in any band, so the data's
// footprint keeps its edge; where only some bands hold nodata, each band is sampled on its own.
GRIDMILL_HOST_DEVICE inline bool data_under(const WarpSource& source, const SamplePoint& point) {
    const int64_t plane = int64_t(source.width) * source.height;
    for (int32_t band = 0; band < source.band_count; ++band) {
        if (!is_band_nodata(source, band, source.pixels[band * plane + point.under])) {
            return true;
        }
    }
    return false;
}

// The 2 × 2 pixels from (fu, fv), weighted by the point's fractions a and b past their centres.
struct BilinearKernel {
    int64_t fu = 0;
    int64_t fv = 0;
    float a = 0.0f;
    float b = 0.0f;
    float* value = nullptr;

    template <typename Taps>
    GRIDMILL_HOST_DEVICE bool operator()(const Taps& taps) const {
        const int64_t top = taps.row(fv), bottom = taps.row(fv + 1);
        const int32_t left = taps.column(fu), right = taps.column(fu + 1);
        const float t[4] = {taps.plane[top + left], taps.plane[top + right],
                            taps.plane[bottom + left], taps.plane[bottom + right]};
        const float w[4] = {(1.0f - a) * (1.0f - b), a * (1.0f - b), (1.0f - a) * b, a * b};
        float sum = 0.0f, weight = 0.0f;
        bool all_data = true;
        for (int n = 0; n < 4; ++n) {
            if (taps.missing(t[n])) {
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
};

// Bilinear over the four pixels around the point, nodata ones left out and the weights of the
// rest renormalised; at the raster's edge the window's clamping repeats the edge pixels.
GRIDMILL_HOST_DEVICE inline bool sample_bilinear(const WarpSource& source, int32_t band,
                                                 const SamplePoint& point, float* value) {
    // Pixel centres sit at i + 0.5.
    const double u = point.x - 0.5, v = point.y - 0.5;
    const int64_t fu = floor_to_int(u), fv = floor_to_int(v);
    BilinearKernel kernel{fu, fv, float(u - double(fu)), float(v - double(fv)), value};
    return with_band_taps(source, band, fu, fu + 1, fv, fv + 1, kernel);
}

// The 4 × 4 pixels from (fu − 1, fv − 1) weighted by wx and wy; false, leaving *value alone, when
// one of them holds nodata.
struct CubicKernel {
    int64_t fu = 0;
    int64_t fv = 0;
    double wx[4] = {};
    double wy[4] = {};
    float* value = nullptr;

    template <typename Taps>
    GRIDMILL_HOST_DEVICE bool operator()(const Taps& taps) const {
        int32_t columns[4];
        for (int n = 0; n < 4; ++n) {
            columns[n] = taps.column(fu - 1 + n);
        }
        double sum = 0.0;
        for (int m = 0; m < 4; ++m) {
            const float* row_pixels = taps.plane + taps.row(fv - 1 + m);
            double row = 0.0;
            for (int n = 0; n < 4; ++n) {
                const float t = row_pixels[columns[n]];
                if (taps.missing(t)) {
                    return false;
                }
                row += wx[n] * double(t);
            }
            sum += wy[m] * row;
        }
        *value = float(sum);
        return true;
    }
};

// Cubic convolution over the 4 × 4 pixels around the point. As gdalwarp, where one of them holds
// nodata or lies beyond the raster's edge, the point is sampled bilinearly instead.
GRIDMILL_HOST_DEVICE inline bool sample_cubic_4x4(const WarpSource& source, int32_t band,
                                                  const SamplePoint& point, float* value) {
    const double u = point.x - 0.5, v = point.y - 0.5;
    const int64_t fu = floor_to_int(u), fv = floor_to_int(v);
    if (fu - 1 < 0 || fu + 2 >= source.raster_width || fv - 1 < 0 ||
        fv + 2 >= source.raster_height) {
        return sample_bilinear(source, band, point, value);
    }
    const double du = u - double(fu), dv = v - double(fv);
    CubicKernel kernel{fu, fv, {}, {}, value};
    for (int n = 0; n < 4; ++n) {
        kernel.wx[n] = cubic_weight(double(n - 1) - du);
        kernel.wy[n] = cubic_weight(double(n - 1) - dv);
    }
    if (!with_band_taps(source, band, fu - 1, fu + 2, fv - 1, fv + 2, kernel)) {
        return sample_bilinear(source, band, point, value);
    }
    return true;
}

// The source pixels an interpolating kernel reaches from its centre pixel along one axis: from
// (radius + 1) mod 2 − reach to reach, where reach is the radius widened by 1 / scale.
GRIDMILL_HOST_DEVICE inline int32_t filter_reach(int32_t radius, double scale) {
    return scale < 1.0 ? int32_t(ceil(double(radius) / scale)) : radius;
}

// The filter's argument for the tap `tap` pixels from the point's centre pixel, the point lying
// `delta` past that pixel's centre, at a stretch (the scale, or 1 when the target is finer). As
// gdalwarp, a widened lanczos ignores the point's fraction and reads the filter at tap × scale.
GRIDMILL_HOST_DEVICE inline double tap_distance(Resampling resampling, int32_t tap, double delta,
                                                double stretch) {
    if (resampling == Resampling::lanczos && stretch < 1.0) {
        return double(tap) * stretch;
    }
    return (double(tap) - delta) * stretch;
}

// The taps of a kernel along one axis, relative to the point's centre pixel `centre` (at
// `delta` before the point) on an axis of `size` pixels: from (radius + 1) mod 2 − reach to reach,
// cut to the raster, and for lanczos to the taps within its 3 lobes, as gdalwarp trims them.
struct TapRange {
    int32_t first = 0;
    int32_t last = -1;
};

GRIDMILL_HOST_DEVICE inline TapRange tap_range(Resampling resampling, int64_t centre, double delta,
                                               double scale, int32_t size) {
    const int32_t radius = filter_radius(resampling);
    const int32_t reach = filter_reach(radius, scale);
    TapRange taps{(radius + 1) % 2 - reach, reach};
    if (centre + taps.first < 0) {
        taps.first = int32_t(-centre);
    }
    if (centre + taps.last >= size) {
        taps.last = int32_t(size - 1 - centre);
    }
    if (resampling == Resampling::lanczos) {
        const double stretch = scale < 1.0 ? scale : 1.0;
        while (taps.first <= taps.last &&
               tap_distance(resampling, taps.first, delta, stretch) < -3.0) {
            ++taps.first;
        }
        while (taps.last >= taps.first &&
               tap_distance(resampling, taps.last, delta, stretch) > 3.0) {
            --taps.last;
        }
    }
    return taps;
}

// The weight of tap `tap` along an axis (tap_distance); a lanczos at full scale takes its
// weights from lanczos_tap_weights instead.
GRIDMILL_HOST_DEVICE inline double tap_weight(Resampling resampling, int32_t tap, double delta,
                                              double stretch) {
    return filter_weight(resampling, tap_distance(resampling, tap, delta, stretch));
}

// Column weights kept per pixel, the same for each row of taps; wider kernels (a target more
// than 10 times coarser for lanczos) work the rest out as they go.
inline constexpr int32_t kKeptColumnWeights = 64;

// The weights of a widened lanczos along an axis at a stretch (scale below 1), for taps −reach ..
// reach, into weights[tap + reach]: 2 × filter_reach(3, stretch) + 1 values.
inline void widened_lanczos_weights(double stretch, double* weights) {
    const int32_t reach = filter_reach(filter_radius(Resampling::lanczos), stretch);
    for (int32_t tap = -reach; tap <= reach; ++tap) {
        weights[tap + reach] = tap_weight(Resampling::lanczos, tap, 0.0, stretch);
    }
}

// The sums of sample_filtered over its taps: columns fu + columns.first .. fu + columns.last, the
// first kept_count of them weighted by `kept`, and the rows by `row_weights` (by m − first_row_tap)
// where it is given.
struct FilteredKernel {
    Resampling resampling = Resampling::bilinear;
    int64_t fu = 0;
    int64_t fv = 0;
    double du = 0.0;
    double dv = 0.0;
    double stretch_x = 1.0;
    double stretch_y = 1.0;
    TapRange columns;
    TapRange rows;
    const double* kept = nullptr;
    int32_t kept_count = kKeptColumnWeights;
    const double* row_weights = nullptr;
    int32_t first_row_tap = 0;
    double sum = 0.0;
    double weight = 0.0;
    int64_t valid = 0;

    // One row's weighted sum of its valid taps, and their weights' sum.
    struct RowSum {
        double sum = 0.0;
        double weight = 0.0;
    };

    GRIDMILL_HOST_DEVICE double column_weight(int32_t n) const {
        const int32_t k = n - columns.first;
        return k < kept_count ? kept[k] : tap_weight(resampling, n, du, stretch_x);
    }

    template <typename Taps>
    GRIDMILL_HOST_DEVICE void add_tap(const Taps& taps, float t, double w, RowSum& row) {
        if (taps.missing(t)) {
            return;
        }
        row.sum += w * double(t);
        row.weight += w;
        ++valid;
    }

    GRIDMILL_HOST_DEVICE void add_row(const RowSum& row, int32_t m) {
        const double w = row_weights != nullptr ? row_weights[m - first_row_tap]
                                                : tap_weight(resampling, m, dv, stretch_y);
        sum += row.sum * w;
        weight += row.weight * w;
    }

    // Rows `Count` at a time from row m: their sums are separate chains of additions, which the
    // processor overlaps, each the same as alone, and the rows are added in order.
    template <int32_t Count, typename Taps>
    GRIDMILL_HOST_DEVICE void add_rows(const Taps& taps, int32_t m) {
        const float* pixels[Count];
        RowSum row_sums[Count];
        for (int32_t r = 0; r < Count; ++r) {
            pixels[r] = taps.plane + taps.row(fv + m + r);
        }
        for (int32_t n = columns.first; n <= columns.last; ++n) {
            const int32_t i = taps.column(fu + n);
            const double w = column_weight(n);
            for (int32_t r = 0; r < Count; ++r) {
                add_tap(taps, pixels[r][i], w, row_sums[r]);
            }
        }
        for (int32_t r = 0; r < Count; ++r) {
            add_row(row_sums[r], m + r);
        }
    }

    template <typename Taps>
    GRIDMILL_HOST_DEVICE bool operator()(const Taps& taps) {
        int32_t m = rows.first;
        for (; m + 2 <= rows.last; m += 3) {
            add_rows<3>(taps, m);
        }
        if (m + 1 == rows.last) {
            add_rows<2>(taps, m);
        } else if (m == rows.last) {
            add_rows<1>(taps, m);
        }
        return true;
    }
};

// gdalwarp's general kernel: the method's filter over the valid pixels among its taps, each
// weighted by the filter at its distance from the point times the scale (below 1), and the
// weights renormalised. As gdalwarp, lanczos also needs at least half of its taps valid.
GRIDMILL_HOST_DEVICE inline bool sample_filtered(const WarpSource& source, int32_t band,
                                                 const SamplePoint& point, float* value) {
    const double stretch_x = source.scale_x < 1.0 ? source.scale_x : 1.0;
    const double stretch_y = source.scale_y < 1.0 ? source.scale_y : 1.0;
    const double u = point.x - 0.5, v = point.y - 0.5;
    const int64_t fu = floor_to_int(u), fv = floor_to_int(v);
    const double du = u - double(fu), dv = v - double(fv);
    const TapRange columns =
        tap_range(source.resampling, fu, du, source.scale_x, source.raster_width);
    const TapRange rows =
        tap_range(source.resampling, fv, dv, source.scale_y, source.raster_height);
    const bool lanczos = source.resampling == Resampling::lanczos;
    // A lanczos takes its weights from a table along each axis: at full scale it works out all
    // its taps at once, widened it has the launcher's where there is one.
    double lanczos_columns[kLanczosTaps], lanczos_rows[kLanczosTaps];
    double kept[kKeptColumnWeights];
    FilteredKernel kernel{source.resampling, fu,        fv,      du,   dv,
                          stretch_x,         stretch_y, columns, rows, kept};
    const int32_t lanczos_radius = filter_radius(Resampling::lanczos);
    if (lanczos && stretch_x >= 1.0) {
        const double* weights = lanczos_columns;
        if (point.lanczos_weights != nullptr) {
            weights = point.lanczos_weights;
        } else {
            lanczos_tap_weights(lanczos_shift(du), lanczos_columns);
        }
        kernel.kept = weights + (columns.first - kLanczosFirstTap);
        kernel.kept_count = columns.last - columns.first + 1;
    } else if (lanczos && source.widened_lanczos_x != nullptr) {
        const int32_t reach = filter_reach(lanczos_radius, source.scale_x);
        kernel.kept = source.widened_lanczos_x + (columns.first + reach);
        kernel.kept_count = columns.last - columns.first + 1;
    } else {
        for (int32_t k = 0; k < kKeptColumnWeights && columns.first + k <= columns.last; ++k) {
            kept[k] = tap_weight(source.resampling, columns.first + k, du, stretch_x);
        }
    }
    if (lanczos && stretch_y >= 1.0) {
        if (point.lanczos_weights != nullptr) {
            kernel.row_weights = point.lanczos_weights + kLanczosTaps;
        } else {
            lanczos_tap_weights(lanczos_shift(dv), lanczos_rows);
            kernel.row_weights = lanczos_rows;
        }
        kernel.first_row_tap = kLanczosFirstTap;
    } else if (lanczos && source.widened_lanczos_y != nullptr) {
        kernel.row_weights = source.widened_lanczos_y;
        kernel.first_row_tap = -filter_reach(lanczos_radius, source.scale_y);
    }
    with_band_taps(source, band, fu + columns.first, fu + columns.last, fv + rows.first,
                   fv + rows.last, kernel);
    const int64_t taps =
        int64_t(rows.last - rows.first + 1) * int64_t(columns.last - columns.first + 1);
    if (kernel.weight < 1e-6 || (lanczos && kernel.valid < taps / 2)) {
        return false;
    }
    *value = kernel.weight < 0.99999 || kernel.weight > 1.00001 ? float(kernel.sum / kernel.weight)
                                                                : float(kernel.sum);
    return true;
}

// One band's value at a point inside the raster; false when there is none. Nearest takes the
// pixel under the point, which must not hold the band's nodata. Bilinear and cubic at scales of
// 0.95 or more read the 2 × 2 or 4 × 4 pixels around the point, as gdalwarp's four-sample
// forms; otherwise the method's filter is widened by the scale (sample_filtered).
GRIDMILL_HOST_DEVICE inline bool sample_band(const WarpSource& source, int32_t band,
                                             const SamplePoint& point, float* value) {
    if (source.resampling == Resampling::nearest) {
        const float* plane = source.pixels + int64_t(band) * source.width * source.height;
        *value = plane[point.under];
        return !is_band_nodata(source, band, *value);
    }
    const bool four_sample = source.scale_x >= 0.95 && source.scale_y >= 0.95;
    if (four_sample && source.resampling == Resampling::bilinear) {
        return sample_bilinear(source, band, point, value);
    }
    if (four_sample && source.resampling == Resampling::cubic) {
        return sample_cubic_4x4(source, band, point, value);
    }
    return sample_filtered(source, band, point, value);
}

// Samples every band at (sx, sy) for the pixel at `index` of the strip: band b's value goes to
// out[b × band_stride + index], and whether it has one (a position inside the raster, with data
// in some band under it, and a value of its own: sample_band) to valid[b × valid_stride + index].
// Returns whether every band has a value. A lanczos at full scale may pass the point's tap
// weights (SamplePoint).
GRIDMILL_HOST_DEVICE inline bool warp_sample(const WarpSource& source, double sx, double sy,
                                             float* out, uint64_t index, uint64_t band_stride,
                                             uint8_t* valid, uint64_t valid_stride,
                                             const double* lanczos_weights = nullptr) {
    const bool inside = inside_raster(source, sx, sy);
    SamplePoint point = inside ? sample_point(source, sx, sy) : SamplePoint{};
    point.lanczos_weights = lanczos_weights;
    const bool sampled = inside && (!source.any_nodata || data_under(source, point));
    bool every_band = sampled;
    for (int32_t band = 0; band < source.band_count; ++band) {
        float value = 0.0f;
        const bool has_value = sampled && sample_band(source, band, point, &value);
        every_band = every_band && has_value;
        out[uint64_t(band) * band_stride + index] = value;
        valid[uint64_t(band) * valid_stride + index] = has_value ? 1 : 0;
    }
    return every_band;
}

// Warps output pixel (x, y) of the strip (y_local rows into it), as warp_sample.
GRIDMILL_HOST_DEVICE inline bool warp_pixel(const WarpLattice& lattice, const WarpSource& source,
                                            int32_t x, int32_t y, int32_t y_local, float* out,
                                            uint64_t band_stride, uint8_t* valid,
                                            uint64_t valid_stride) {
    double sx = 0.0, sy = 0.0;
    warp_position(lattice, x, y, &sx, &sy);
    const uint64_t index = uint64_t(y_local) * uint64_t(lattice.out_width) + uint64_t(x);
    return warp_sample(source, sx, sy, out, index, band_stride, valid, valid_stride);
}

// Whether an output pixel has a value: every band it reads (`slots`, `count` of them) has one.
GRIDMILL_HOST_DEVICE inline bool bands_valid(const uint8_t* valid, uint64_t valid_stride,
                                             const int32_t* slots, int32_t count, uint64_t i) {
    for (int32_t k = 0; k < count; ++k) {
        if (valid[uint64_t(slots[k]) * valid_stride + i] == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace gridmill::warp
