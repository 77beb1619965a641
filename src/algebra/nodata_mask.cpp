/*
 * Picks where the nodata mask runs: the CUDA launch when the build includes it and the stream's
 * backend is cuda, otherwise a plain loop on the calling thread that finishes before returning.
 */
#include "algebra/nodata_mask.hpp"

#if GRIDMILL_HAS_CUDA
#include "algebra/nodata_mask_cuda.hpp"
#endif

namespace gridmill::algebra {

void launch_mask_nodata(float* out, uint64_t n, const float* const* planes,
                        const NodataBands& bands, float nodata,
                        [[maybe_unused]] const gpu::Stream& stream) {
    if (n == 0 || bands.count == 0) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (stream.backend == gpu::Backend::cuda) {
        launch_mask_nodata_cuda(out, n, planes, bands, nodata, stream.handle);
        return;
    }
#endif
    for (uint64_t i = 0; i < n; ++i) {
        if (reads_nodata(bands, planes, i)) {
            out[i] = nodata;
        }
    }
}

}  // namespace gridmill::algebra
