#pragma once
// The CUDA launch of the algebra kernel (built only with GRIDMILL_HAS_CUDA).

#include <cstdint>

#include "algebra/instruction.hpp"

namespace gridmill::algebra {

// Queues kernel_raster_algebra on the stream (a cudaStream_t); n > 0. Throws "CUDA error: ..."
// when the launch is refused; execution errors surface at the stream's synchronisation.
void launch_raster_algebra_cuda(const Instruction* program, int32_t count,
                                const float* const* bands, float* out, uint64_t n,
                                void* stream_handle);

}  // namespace gridmill::algebra
