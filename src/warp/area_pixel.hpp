#pragma once
// The area methods' per-pixel semantics (average, rms, sum, mode, max, min, med, q1, q3), shared
// by the CUDA kernel and the CPU backend.
//
// As gdalwarp (GDAL 3.6, whose rules these are), a target pixel's footprint is the box between the
// source positions of its top-left and bottom-right corners; it covers the source pixels of the
// raster from floor(x0 + 1e-10) to ceil(x1 − 1e-10) (at least one along each axis, see
// area_footprint). average and rms weigh each pixel by the share of it the box covers, as gdalwarp
// measures it (axis_weight); the others count every covered pixel once. sum keeps the total of the
// source: its footprint is the quadrilateral of all four corners, and each pixel weighs by the area
// of it inside (overlap_area), as gdalwarp's sum does. Nodata pixels are left out, so a nodata
// pixel under the centre still gives a value from the valid ones. The lattice of an area method is
// over the output grid's pixel corners (corner_grid): its node (i, j) is corner (i, j), so it spans
// out_width + 1 × out_height + 1 points, and a corner's position is warp_position's, exact cells
// and failed points alike.
//
// Mode and the order statistics use no scratch memory: each candidate value is counted against
// the whole footprint, O(n²) reads of the window for n covered pixels, in registers on the GPU.
// The CPU backend sorts the values instead (area_ranked_sorted.hpp), to the same results.

#include <cmath>
#include <cstdint>

#include "gpu/host_device.hpp"
#include "warp/warp_pixel.hpp"

namespace gridmill::warp {

// The source positions of an output pixel's corners in ring order: top-left, top-right,
// bottom-right, bottom-left.
struct PixelCorners {
    double x[4] = {};
    double y[4] = {};
};

// A footprint: the box [left, right] × [top, bottom] as mapped, the same box cut to the raster,
// [x0, x1] × [y0, y1], the source pixels it covers, columns i0 .. i1 − 1 and rows j0 .. j1 − 1,
// and the pixel's corners.
struct AreaFootprint {
    double left = 0.0, right = 0.0, top = 0.0, bottom = 0.0;
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
    int64_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    PixelCorners corners;
};

// The covered pixels along one axis of `size` pixels: floor(low + 1e-10) .. ceil(high − 1e-10),
// one at least.
GRIDMILL_HOST_DEVICE inline void covered_pixels(double low, double high, int32_t size,
                                                int64_t* first, int64_t* end) {
    *first = pixel_of(low);
    *end = -floor_to_int(-(high - kEdgeTolerance));
    if (*first == *end && *end < size) {
        *end += 1;
    }
}

// False when the box covers no pixel or a corner it needs has no position. The box spans the
// top-left and bottom-right corners, or all four for sum. As gdalwarp, it is cut to the raster
// without asking that they meet: a box less than a pixel before the first column or row still
// covers that column or row (covered_pixels), with a weight of its own sign (coverage); one at or
// past the last edge covers nothing.
GRIDMILL_HOST_DEVICE inline bool area_footprint(const WarpSource& source, const PixelCorners& c,
                                                AreaFootprint* f) {
    const double width = double(source.raster_width), height = double(source.raster_height);
    f->corners = c;
    f->left = c.x[0] < c.x[2] ? c.x[0] : c.x[2];
    f->right = c.x[0] < c.x[2] ? c.x[2] : c.x[0];
    f->top = c.y[0] < c.y[2] ? c.y[0] : c.y[2];
    f->bottom = c.y[0] < c.y[2] ? c.y[2] : c.y[0];
    if (source.resampling == Resampling::sum) {
        for (int k = 1; k < 4; k += 2) {
            if (!(c.x[k] == c.x[k] && c.y[k] == c.y[k])) {
                return false;
            }
            f->left = c.x[k] < f->left ? c.x[k] : f->left;
            f->right = c.x[k] > f->right ? c.x[k] : f->right;
            f->top = c.y[k] < f->top ? c.y[k] : f->top;
            f->bottom = c.y[k] > f->bottom ? c.y[k] : f->bottom;
        }
    }
    if (!(f->left <= f->right && f->top <= f->bottom) || source.width <= 0 || source.height <= 0) {
        return false;
    }
    f->x0 = f->left > 0.0 ? f->left : 0.0;
    f->y0 = f->top > 0.0 ? f->top : 0.0;
    f->x1 = f->right < width ? f->right : width;
    f->y1 = f->bottom < height ? f->bottom : height;
    covered_pixels(f->x0, f->x1, source.raster_width, &f->i0, &f->i1);
    covered_pixels(f->y0, f->y1, source.raster_height, &f->j0, &f->j1);
    return f->i0 < f->i1 && f->j0 < f->j1;
}

// The share of pixel p that [low, high] covers along an axis, as gdalwarp takes it: the box's end
// less its start within the pixel, negative for a box that ends before the raster.
GRIDMILL_HOST_DEVICE inline double coverage(int64_t p, double low, double high) {
    const double start = double(p) > low ? double(p) : low;
    const double end = double(p + 1) < high ? double(p + 1) : high;
    return end - start;
}

// The weight of pixel p, one of the covered pixels first .. end − 1 along an axis, in the box
// [low, high] as mapped and [cut_low, cut_high] cut to the raster, for the methods but sum: a lone
// pixel weighs by coverage; where several are covered, gdalwarp measures the first and the last
// from the box's own ends, first + 1 − low and high − (end − 1), so that an edge pixel of a box
// crossing the raster's edge weighs more than 1.
GRIDMILL_HOST_DEVICE inline double axis_weight(int64_t p, int64_t first, int64_t end, double low,
                                               double high, double cut_low, double cut_high) {
    if (first + 1 == end) {
        return coverage(p, cut_low, cut_high);
    }
    if (p == first) {
        return double(first + 1) - low;
    }
    return p + 1 == end ? high - double(end - 1) : 1.0;
}

// Twice the signed area of triangle (x[k], y[k]), k < 3, within the square of source pixel (i, j):
// the triangle clipped by each side of the square in turn, then the shoelace formula. A convex
// polygon gains at most one corner a side, so 7 at most; a sliver that rounding makes a little
// concave can gain more, never past 13 (3, 4, 6, 9, 13).
GRIDMILL_HOST_DEVICE inline double clipped_triangle_area2(const double* x, const double* y,
                                                          double i, double j) {
    double ax[16], ay[16], bx[16], by[16];
    double *from_x = ax, *from_y = ay, *to_x = bx, *to_y = by;
    int32_t n = 3;
    for (int32_t k = 0; k < 3; ++k) {
        ax[k] = x[k];
        ay[k] = y[k];
    }
    for (int32_t side = 0; side < 4 && n > 0; ++side) {
        // How far inside this side a point lies: x ≥ i, x ≤ i + 1, y ≥ j, y ≤ j + 1.
        const double low = side < 2 ? i : j;
        const double sign = side % 2 == 0 ? 1.0 : -1.0;
        const double edge = side % 2 == 0 ? low : low + 1.0;
        const double* along = side < 2 ? from_x : from_y;
        int32_t m = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t next = k + 1 < n ? k + 1 : 0;
            const double here = sign * (along[k] - edge);
            const double there = sign * (along[next] - edge);
            if (here >= 0.0) {
                to_x[m] = from_x[k];
                to_y[m] = from_y[k];
                ++m;
            }
            if ((here < 0.0) != (there < 0.0)) {
                const double t = here / (here - there);
                to_x[m] = from_x[k] + t * (from_x[next] - from_x[k]);
                to_y[m] = from_y[k] + t * (from_y[next] - from_y[k]);
                ++m;
            }
        }
        double* swap_x = from_x;
        double* swap_y = from_y;
        from_x = to_x;
        from_y = to_y;
        to_x = swap_x;
        to_y = swap_y;
        n = m;
    }
    double twice = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t next = k + 1 < n ? k + 1 : 0;
        twice += from_x[k] * from_y[next] - from_x[next] * from_y[k];
    }
    return twice;
}

// The area of source pixel (i, j) inside the quadrilateral of an output pixel's corners, as the
// two triangles either side of its top-left to bottom-right diagonal.
GRIDMILL_HOST_DEVICE inline double overlap_area(const PixelCorners& c, int64_t i, int64_t j) {
    const double first_x[3] = {c.x[0], c.x[1], c.x[2]}, first_y[3] = {c.y[0], c.y[1], c.y[2]};
    const double second_x[3] = {c.x[0], c.x[2], c.x[3]}, second_y[3] = {c.y[0], c.y[2], c.y[3]};
    const double twice = clipped_triangle_area2(first_x, first_y, double(i), double(j)) +
                         clipped_triangle_area2(second_x, second_y, double(i), double(j));
    return 0.5 * (twice < 0.0 ? -twice : twice);
}

GRIDMILL_HOST_DEVICE inline double column_weight(const AreaFootprint& f, int64_t i) {
    return axis_weight(i, f.i0, f.i1, f.left, f.right, f.x0, f.x1);
}

GRIDMILL_HOST_DEVICE inline double row_weight(const AreaFootprint& f, int64_t j) {
    return axis_weight(j, f.j0, f.j1, f.top, f.bottom, f.y0, f.y1);
}

// Pixel (i, j)'s weight in the footprint for `method`.
GRIDMILL_HOST_DEVICE inline double pixel_weight(Resampling method, const AreaFootprint& f,
                                                int64_t i, int64_t j) {
    return method == Resampling::sum ? overlap_area(f.corners, i, j)
                                     : column_weight(f, i) * row_weight(f, j);
}

// The footprint's pixels of one band (read through Taps, band_taps.hpp) in scan order (rows, then
// columns).
template <typename Taps>
struct FootprintReader {
    const Resampling resampling;
    const Taps& taps;
    const AreaFootprint& f;

    // Pixel (i, j) into *t; false when it does not count: nodata, NaN, or of no weight (gdalwarp
    // leaves those out whatever the method).
    GRIDMILL_HOST_DEVICE bool usable(int64_t i, int64_t j, float* t) const {
        *t = taps.at(i, j);
        return !taps.missing(*t) && *t == *t && pixel_weight(resampling, f, i, j) != 0.0;
    }
};

// average, rms, sum: the valid pixels by their weights.
template <typename Reader>
GRIDMILL_HOST_DEVICE inline bool area_weighted(const Reader& r, float* value) {
    const AreaFootprint& f = r.f;
    const bool sum = r.resampling == Resampling::sum;
    double total = 0.0, weight = 0.0;
    for (int64_t j = f.j0; j < f.j1; ++j) {
        const double wy = sum ? 0.0 : row_weight(f, j);
        for (int64_t i = f.i0; i < f.i1; ++i) {
            // As usable(), with the weight worked out once: a pixel of no weight does not count.
            const float t = r.taps.at(i, j);
            const double w = sum ? overlap_area(f.corners, i, j) : wy * column_weight(f, i);
            if (r.taps.missing(t) || t != t || w == 0.0) {
                continue;
            }
            total += w * (r.resampling == Resampling::rms ? double(t) * t : double(t));
            weight += w;
        }
    }
    // A box before the raster's first edge weighs its pixel negatively: average and rms still
    // give it a value, as gdalwarp does.
    if (weight == 0.0) {
        return false;
    }
    switch (r.resampling) {
        case Resampling::sum:
            *value = float(total);
            break;
        case Resampling::rms:
            *value = float(sqrt(total / weight));
            break;
        default:
            *value = float(total / weight);
            break;
    }
    return true;
}

// max, min: the extreme valid value.
template <typename Reader>
GRIDMILL_HOST_DEVICE inline bool area_extreme(const Reader& r, float* value) {
    const bool want_max = r.resampling == Resampling::max;
    bool found = false;
    for (int64_t j = r.f.j0; j < r.f.j1; ++j) {
        for (int64_t i = r.f.i0; i < r.f.i1; ++i) {
            float t = 0.0f;
            if (!r.usable(i, j, &t)) {
                continue;
            }
            if (!found || (want_max ? t > *value : t < *value)) {
                *value = t;
                found = true;
            }
        }
    }
    return found;
}

// How many valid pixels of the footprint hold less than t, and how many hold t.
template <typename Reader>
GRIDMILL_HOST_DEVICE inline void count_against(const Reader& r, float t, int64_t* less,
                                               int64_t* equal) {
    *less = 0;
    *equal = 0;
    for (int64_t j = r.f.j0; j < r.f.j1; ++j) {
        for (int64_t i = r.f.i0; i < r.f.i1; ++i) {
            float s = 0.0f;
            if (!r.usable(i, j, &s)) {
                continue;
            }
            *less += s < t ? 1 : 0;
            *equal += s == t ? 1 : 0;
        }
    }
}

// The rank (from 0) that med, q1 or q3 takes among `valid` values: ceil(q × valid) − 1.
GRIDMILL_HOST_DEVICE inline int64_t quantile_rank(Resampling method, int64_t valid) {
    const double q = method == Resampling::q1 ? 0.25 : (method == Resampling::q3 ? 0.75 : 0.5);
    const int64_t rank = int64_t(ceil(q * double(valid))) - 1;
    return rank > 0 ? rank : 0;
}

// mode: the most frequent valid value, the first in scan order among equally frequent ones.
// med, q1, q3: the valid value of rank ceil(q × n) − 1 (from 0) among the n valid values.
template <typename Reader>
GRIDMILL_HOST_DEVICE inline bool area_ranked(const Reader& r, float* value) {
    const Resampling method = r.resampling;
    int64_t rank = 0;
    if (method != Resampling::mode) {
        int64_t valid = 0;
        for (int64_t j = r.f.j0; j < r.f.j1; ++j) {
            for (int64_t i = r.f.i0; i < r.f.i1; ++i) {
                float s = 0.0f;
                valid += r.usable(i, j, &s) ? 1 : 0;
            }
        }
        if (valid == 0) {
            return false;
        }
        rank = quantile_rank(method, valid);
    }
    int64_t best = 0;
    for (int64_t j = r.f.j0; j < r.f.j1; ++j) {
        for (int64_t i = r.f.i0; i < r.f.i1; ++i) {
            float t = 0.0f;
            if (!r.usable(i, j, &t)) {
                continue;
            }
            int64_t less = 0, equal = 0;
            count_against(r, t, &less, &equal);
            if (method != Resampling::mode && less <= rank && rank < less + equal) {
                *value = t;
                return true;
            }
            if (method == Resampling::mode && equal > best) {
                best = equal;
                *value = t;
            }
        }
    }
    return best > 0;
}

// The area method's value over a footprint, for with_band_taps.
struct AreaKernel {
    Resampling resampling = Resampling::average;
    const AreaFootprint& f;
    float* value = nullptr;

    template <typename Taps>
    GRIDMILL_HOST_DEVICE bool operator()(const Taps& taps) const {
        const FootprintReader<Taps> r{resampling, taps, f};
        switch (resampling) {
            case Resampling::average:
            case Resampling::rms:
            case Resampling::sum:
                return area_weighted(r, value);
            case Resampling::max:
            case Resampling::min:
                return area_extreme(r, value);
            default:
                return area_ranked(r, value);
        }
    }
};

GRIDMILL_HOST_DEVICE inline bool sample_area(const WarpSource& source, int32_t band,
                                             const AreaFootprint& f, float* value) {
    AreaKernel kernel{source.resampling, f, value};
    return with_band_taps(source, band, f.i0, f.i1 - 1, f.j0, f.j1 - 1, kernel);
}

// A band's value over a footprint by the per-pixel functions above.
struct AreaSampler {
    GRIDMILL_HOST_DEVICE bool operator()(const WarpSource& source, int32_t band,
                                         const AreaFootprint& f, float* value) const {
        return sample_area(source, band, f, value);
    }
};

// Warps the output pixel at `index` of the strip, whose corners map to `corners` (top-right and
// bottom-left only read for sum), by an area method: band b's value goes to
// out[b × band_stride + index] and whether it has one to valid[b × valid_stride + index], as
// warp_sample. Returns whether every band has a value. `sample` gives a band's value over the
// footprint (the CPU launcher passes one that ranks by sorting).
template <typename Sampler = AreaSampler>
GRIDMILL_HOST_DEVICE inline bool warp_area_sample(const WarpSource& source,
                                                  const PixelCorners& corners, float* out,
                                                  uint64_t index, uint64_t band_stride,
                                                  uint8_t* valid, uint64_t valid_stride,
                                                  const Sampler& sample = Sampler{}) {
    AreaFootprint footprint;
    const bool covered = area_footprint(source, corners, &footprint);
    bool every_band = covered;
    for (int32_t band = 0; band < source.band_count; ++band) {
        float value = 0.0f;
        const bool has_value = covered && sample(source, band, footprint, &value);
        every_band = every_band && has_value;
        out[uint64_t(band) * band_stride + index] = value;
        valid[uint64_t(band) * valid_stride + index] = has_value ? 1 : 0;
    }
    return every_band;
}

// Warps output pixel (x, y) of the strip (y_local rows into it) by an area method, as
// warp_area_sample. `corners` is the corner lattice: the strip's rows are corners.out_width − 1
// pixels wide.
GRIDMILL_HOST_DEVICE inline bool warp_area_pixel(const WarpLattice& corners,
                                                 const WarpSource& source, int32_t x, int32_t y,
                                                 int32_t y_local, float* out, uint64_t band_stride,
                                                 uint8_t* valid, uint64_t valid_stride) {
    PixelCorners c;
    warp_position(corners, x, y, &c.x[0], &c.y[0]);
    warp_position(corners, x + 1, y + 1, &c.x[2], &c.y[2]);
    if (source.resampling == Resampling::sum) {
        warp_position(corners, x + 1, y, &c.x[1], &c.y[1]);
        warp_position(corners, x, y + 1, &c.x[3], &c.y[3]);
    }
    const uint64_t index = uint64_t(y_local) * uint64_t(corners.out_width - 1) + uint64_t(x);
    return warp_area_sample(source, c, out, index, band_stride, valid, valid_stride);
}

}  // namespace gridmill::warp
