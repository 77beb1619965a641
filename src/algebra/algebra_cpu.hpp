#pragma once
// The CPU backend of the algebra kernel: evaluates a program block by block, one opcode over a
// block of pixels at a time, on the calling thread.

#include <cstdint>

#include "algebra/instruction.hpp"

namespace gridmill::algebra {

// Pixels per block: the stack's temporaries for one block stay in the first-level cache, and
// short blocks spread the reads of the bands evenly over the computation (measured best here).
inline constexpr uint64_t kBlockPixels = 128;

// Writes out[i] = evaluate_pixel(program, count, bands, i) for i < n, with subnormals flushed as
// on the GPU (the thread's floating-point mode is restored before returning). The buffers need
// no alignment; out must not overlap a band.
void evaluate_algebra_cpu(const Instruction* program, int32_t count, const float* const* bands,
                          float* out, uint64_t n);

}  // namespace gridmill::algebra
