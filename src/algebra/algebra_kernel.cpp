#include "algebra/algebra_kernel.hpp"

#include "algebra/algebra_cpu.hpp"

#if GRIDMILL_HAS_CUDA
#include "algebra/algebra_kernel_cuda.hpp"
#endif

namespace gridmill::algebra {

void launch_raster_algebra(const Instruction* program, int32_t count, const float* const* bands,
                           float* out, uint64_t n, const gpu::Stream& stream) {
    if (n == 0) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (stream.backend == gpu::Backend::cuda) {
        launch_raster_algebra_cuda(program, count, bands, out, n, stream.handle);
        return;
    }
#else
    (void)stream;  // the CPU backend runs the work at once on the calling thread
#endif
    evaluate_algebra_cpu(program, count, bands, out, n);
}

}  // namespace gridmill::algebra
