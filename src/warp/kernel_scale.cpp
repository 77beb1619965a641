/*
 * Derives a kernel's stretch and reach from how the output grid lands on the source. kernel_scale
 * samples output corners, maps them in place and bounds the positions that succeed; span_scale
 * then turns the box into a ratio for one axis at a time. kernel_reach combines that pair with a
 * method's radius.
 */
#include "warp/kernel_scale.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace gridmill::warp {
namespace {

constexpr int32_t kEdgeSamples = 21;

// Output pixel-corner coordinates along the grid's four edges, or over the whole grid.
void sample_points(int32_t width, int32_t height, bool whole_grid, std::vector<double>& x,
                   std::vector<double>& y) {
    x.clear();
    y.clear();
    // Dividing by kEdgeSamples - 1 puts the last sample on the far edge; the edge test keeps 80 of
    // the 441 points.
    for (int32_t j = 0; j < kEdgeSamples; ++j) {
        const double v = double(height) * j / (kEdgeSamples - 1);
        for (int32_t i = 0; i < kEdgeSamples; ++i) {
            const bool edge = i == 0 || j == 0 || i == kEdgeSamples - 1 || j == kEdgeSamples - 1;
            if (whole_grid || edge) {
                x.push_back(double(width) * i / (kEdgeSamples - 1));
                y.push_back(v);
            }
        }
    }
}

// Output pixels per source pixel across a span [low, high] of source positions, as gdalwarp
// divides a chunk's size by its source window's size less the kernel's padding.
double span_scale(int32_t out_size, double low, double high, int32_t source_size) {
    // A negative low moves start to 0 but leaves high - low whole: -50 to 30 over 100 source
    // pixels is a span of 80. A box past the far end gives span 0, hence the fallback to 1.
    const double start = std::floor(std::max(0.0, low));
    const double span = std::max(0.0, std::min(double(source_size) - start, high - low));
    if (!(span > 0.0)) {
        return 1.0;
    }
    const double scale = double(out_size) / span;
    if (scale < 1.0) {
        const double reciprocal = 1.0 / scale;
        const double whole = std::floor(reciprocal + 0.5);
        // 100 output pixels over a span of 298 give a reciprocal of 2.98, which snaps to 3 and a
        // scale of 1 / 3.
        if (std::abs(reciprocal - whole) < 0.05) {
            return 1.0 / whole;
        }
    }
    return scale;
}

}  // namespace

KernelScale kernel_scale(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                         int32_t source_width, int32_t source_height) {
    std::vector<double> x, y;
    sample_points(out_width, out_height, false, x, y);
    map_to_source(warp, x.data(), y.data(), x.size());
    const auto failed = [](double v) { return std::isnan(v); };
    if (std::any_of(x.begin(), x.end(), failed)) {
        // The first mapping overwrote x and y with source positions, so the corners must be
        // generated again.
        sample_points(out_width, out_height, true, x, y);
        map_to_source(warp, x.data(), y.data(), x.size());
    }
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (size_t k = 0; k < x.size(); ++k) {
        if (!failed(x[k])) {
            min_x = std::min(min_x, x[k]);
            max_x = std::max(max_x, x[k]);
            min_y = std::min(min_y, y[k]);
            max_y = std::max(max_y, y[k]);
        }
    }
    // True only when no point mapped, as the bounds then keep their opposite infinities.
    if (!(min_x <= max_x)) {
        return KernelScale{};
    }
    return KernelScale{span_scale(out_width, min_x, max_x, source_width),
                       span_scale(out_height, min_y, max_y, source_height)};
}

int32_t kernel_reach(Resampling resampling, KernelScale scale) {
    if (is_area_method(resampling)) {
        return 1;
    }
    // The smaller scale stretches most and serves both axes: lanczos at 0.5 gives 3 / 0.5 + 1 = 7.
    const double smallest = std::min(scale.x, scale.y);
    const int32_t radius = filter_radius(resampling);
    return (smallest < 1.0 ? int32_t(std::ceil(radius / smallest)) : radius) + 1;
}

}  // namespace gridmill::warp
