#include "clip/apply_mask.hpp"

#include <algorithm>

#if GRIDMILL_HAS_CUDA
#include "clip/apply_mask_cuda.hpp"
#endif

namespace gridmill::clip {

namespace {

// Row by row: the gaps between spans get plain fills, the spans are not touched. Same
// result as inside_clip per pixel, for spans that are sorted and disjoint; spans beyond the row
// are cut to it.
void apply_mask_on_cpu(float* data, uint64_t n, int32_t width, const GpuSpanRow* rows,
                       const GpuSpan* spans, float fill) {
    const auto row_width = static_cast<uint64_t>(width);
    for (uint64_t start = 0, row = 0; start < n; start += row_width, ++row) {
        float* pixels = data + start;
        const auto length = static_cast<int64_t>(std::min(row_width, n - start));
        const GpuSpanRow descriptor = rows[row];
        int64_t undecided = 0;  // columns before this one are decided
        for (int32_t k = 0; k < descriptor.count; ++k) {
            const GpuSpan span = spans[descriptor.first + k];
            const int64_t gap_end = std::clamp<int64_t>(span.x_start, undecided, length);
            std::fill(pixels + undecided, pixels + gap_end, fill);
            undecided = std::max(undecided, std::min<int64_t>(int64_t{span.x_end} + 1, length));
        }
        std::fill(pixels + undecided, pixels + length, fill);
    }
}

}  // namespace

void launch_apply_mask(float* data, uint64_t n, int32_t width, const GpuSpanRow* rows,
                       const GpuSpan* spans, float fill,
                       [[maybe_unused]] const gpu::Stream& stream) {
    if (n == 0 || width <= 0 || rows == nullptr || spans == nullptr) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (stream.backend == gpu::Backend::cuda) {
        launch_apply_mask_cuda(data, n, width, rows, spans, fill, stream.handle);
        return;
    }
#endif
    apply_mask_on_cpu(data, n, width, rows, spans, fill);
}

}  // namespace gridmill::clip
