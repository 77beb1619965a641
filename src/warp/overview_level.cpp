/*
 * Picks an overview by comparing how strongly the output grid shrinks the source with how strongly
 * each level does. Explicit requests are settled first, without any mapping; otherwise a lattice
 * of output points is mapped to the source and its x span gives the ratio that the level search
 * runs on.
 */
#include "warp/overview_level.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "warp/reproject_params.hpp"

namespace gridmill::warp {
namespace {

constexpr int32_t kLatticeSide = 10;

// Source pixels per output pixel along x, or 0 when no lattice point has a source position.
double source_pixels_per_output_pixel(const WarpTransform& warp, int32_t out_width,
                                      int32_t out_height) {
    std::vector<double> x;
    std::vector<double> y;
    for (int32_t i = 0; i < kLatticeSide; ++i) {
        for (int32_t j = 0; j < kLatticeSide; ++j) {
            x.push_back(double(out_width) * i / (kLatticeSide - 1));
            y.push_back(double(out_height) * j / (kLatticeSide - 1));
        }
    }
    map_to_source(warp, x.data(), y.data(), x.size());
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const double position : x) {
        if (std::isfinite(position)) {
            low = std::min(low, position);
            high = std::max(high, position);
        }
    }
    // If nothing mapped, or all points share one x, high is not above low and the 0 makes the
    // caller read full resolution.
    return high > low ? (high - low) / out_width : 0.0;
}

}  // namespace

int32_t choose_overview_level(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                              int32_t source_width, const std::vector<int32_t>& overview_widths,
                              int32_t requested) {
    const int32_t count = int32_t(overview_widths.size());
    if (count == 0 || requested == kOverviewsNone) {
        return -1;
    }
    if (requested >= 0) {
        return std::min(requested, count - 1);
    }
    // Negative requests other than kOverviewsNone get here and are treated as automatic.
    const double ratio = source_pixels_per_output_pixel(warp, out_width, out_height);
    if (!(ratio > 1.0)) {
        return -1;
    }
    const auto reduction = [&](int32_t level) {
        return level < 0 ? 1.0 : double(source_width) / overview_widths[size_t(level)];
    };
    int32_t level = -1;
    // Starts at -1, the full resolution with reduction 1. For reductions 2, 4 and 8, a ratio of 3
    // stops at level 0, since 2 < 3 < 4. A ratio of exactly 4 fails the strict comparisons and
    // stops at level 1 through the tolerance; a ratio of 20 runs out at the last level.
    for (; level < count - 1; ++level) {
        const double here = reduction(level);
        if ((here < ratio && reduction(level + 1) > ratio) || std::fabs(here - ratio) < 0.1) {
            break;
        }
    }
    return level;
}

}  // namespace gridmill::warp
