#pragma once
// Evaluation of a compiled program over n pixels of band slices, on the stream's backend.

#include <cstdint>

#include "algebra/instruction.hpp"
#include "gpu/device.hpp"

namespace gridmill::algebra {

// program: device copy of `count` instructions (may be null when count is 0); bands: device table
// of one slice address per band slot; out: n floats, not overlapping any band. Asynchronous on the
// stream (the CPU backend has finished when this returns); n = 0 launches nothing. Buffers need no
// alignment (16-byte-aligned ones are faster on the GPU). Every pixel gets evaluate_pixel's value
// (algebra_pixel.hpp), which also defines what malformed programs give.
void launch_raster_algebra(const Instruction* program, int32_t count, const float* const* bands,
                           float* out, uint64_t n, const gpu::Stream& stream);

}  // namespace gridmill::algebra
