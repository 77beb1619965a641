#pragma once
// Mode and the order statistics on the CPU: the footprint's valid values sorted once, O(n log n)
// for n covered pixels, where the per-pixel form shared with the CUDA kernel (area_ranked), which
// needs no scratch memory, counts each value against all the others. Both give the same value,
// sign of zero included: values sort by value and then by scan order, and each method takes the
// first value in scan order of the group of equal values it chooses.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "warp/area_pixel.hpp"

namespace gridmill::warp {

// A valid value of the footprint and its place among the valid values in scan order.
struct RankedValue {
    float value = 0.0f;
    int32_t order = 0;
};

// area_ranked's value from the valid values sorted by value, then order.
inline float ranked_from_sorted(Resampling method, const std::vector<RankedValue>& sorted) {
    const auto group_start = [&](size_t k) {
        while (k > 0 && sorted[k - 1].value == sorted[k].value) {
            --k;
        }
        return k;
    };
    if (method != Resampling::mode) {
        return sorted[group_start(size_t(quantile_rank(method, int64_t(sorted.size()))))].value;
    }
    // The largest group; among groups as large, the one whose first value comes first.
    size_t best = 0, best_count = 0;
    for (size_t start = 0; start < sorted.size();) {
        size_t end = start + 1;
        while (end < sorted.size() && sorted[end].value == sorted[start].value) {
            ++end;
        }
        const size_t count = end - start;
        if (count > best_count ||
            (count == best_count && sorted[start].order < sorted[best].order)) {
            best = start;
            best_count = count;
        }
        start = end;
    }
    return sorted[best].value;
}

// area_ranked's value over a footprint, for with_band_taps; `scratch` is the worker's.
struct SortedRankKernel {
    Resampling resampling = Resampling::mode;
    const AreaFootprint& f;
    float* value = nullptr;
    std::vector<RankedValue>& scratch;

    template <typename Taps>
    bool operator()(const Taps& taps) const {
        const FootprintReader<Taps> r{resampling, taps, f};
        scratch.clear();
        for (int64_t j = f.j0; j < f.j1; ++j) {
            for (int64_t i = f.i0; i < f.i1; ++i) {
                float t = 0.0f;
                if (r.usable(i, j, &t)) {
                    scratch.push_back({t, int32_t(scratch.size())});
                }
            }
        }
        if (scratch.empty()) {
            return false;
        }
        // usable() leaves NaN out, so values order strictly.
        std::sort(scratch.begin(), scratch.end(), [](const RankedValue& a, const RankedValue& b) {
            return a.value < b.value || (!(b.value < a.value) && a.order < b.order);
        });
        *value = ranked_from_sorted(resampling, scratch);
        return true;
    }
};

// A band's value over a footprint as AreaSampler gives it, ranking by sorting for mode and the
// order statistics.
struct SortingAreaSampler {
    std::vector<RankedValue>* scratch = nullptr;

    bool operator()(const WarpSource& source, int32_t band, const AreaFootprint& f,
                    float* value) const {
        if (!is_ranked_method(source.resampling)) {
            return sample_area(source, band, f, value);
        }
        SortedRankKernel kernel{source.resampling, f, value, *scratch};
        return with_band_taps(source, band, f.i0, f.i1 - 1, f.j0, f.j1 - 1, kernel);
    }
};

}  // namespace gridmill::warp
