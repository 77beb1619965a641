#pragma once
// Evaluation of a compiled program over n pixels of band slices, on the stream's backend.

#include <cstdint>

#include "algebra/instruction.hpp"
#include "gpu/device.hpp"

namespace gridmill::algebra {

// program: device copy of `count` instructions (may be null when count is 0); bands: device table
// of one slice address per band slot; out: n floats. Asynchronous on the stream; n = 0 launches
// nothing.
void launch_raster_algebra(const Instruction* program, int32_t count, const float* const* bands,
                           float* out, uint64_t n, const gpu::Stream& stream);

}  // namespace gridmill::algebra
