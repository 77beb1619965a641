/*
 * Runs a compiled stack program over float32 bands in short blocks, applying one instruction to a
 * whole block before the next, so that opcodes are dispatched per block and not per pixel.
 * evaluate_algebra_cpu sets the floating-point mode and calls evaluate_blocks, which keeps a stack
 * of pointers to block-sized operands. The block functions turn the run-time opcode into a
 * template argument for the loops, and these apply the per-pixel functions shared with the GPU.
 * Loading a band pushes a pointer without copying, and the bottom entry is computed directly in
 * the output.
 */
#include "algebra/algebra_cpu.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "algebra/algebra_pixel.hpp"
#include "gpu/flush_to_zero.hpp"

namespace gridmill::algebra {
namespace {

// The loops below are inlined into evaluate_blocks, so they are compiled for each of its target
// clones. `ivdep`: a result may overwrite its own first operand (same index), never another pixel.

template <int32_t Op>
[[gnu::always_inline]] inline void binary_loop(const float* below, const float* top, float* result,
                                               std::size_t length) {
#pragma GCC ivdep
    for (std::size_t i = 0; i < length; ++i) {
        // Op is a compile-time constant, so the switch inside apply_binary folds to a single
        // operation and the loop can be vectorised.
        result[i] = apply_binary(Op, below[i], top[i]);
    }
}

// The result may share storage with x, the deepest operand, but not with y or z.
template <int32_t Op>
[[gnu::always_inline]] inline void ternary_loop(const float* x, const float* y, const float* z,
                                                float* result, std::size_t length) {
#pragma GCC ivdep
    for (std::size_t i = 0; i < length; ++i) {
        result[i] = apply_ternary(Op, x[i], y[i], z[i]);
    }
}

// Gives 1 for 0.0 and -0.0 and 0 for everything else. NaN compares unequal to zero, so it counts
// as true and gives 0.
[[gnu::always_inline]] inline void not_loop(const float* x, float* result, std::size_t length) {
#pragma GCC ivdep
    for (std::size_t i = 0; i < length; ++i) {
        result[i] = apply_not(x[i]);
    }
}

// Asks for the pixels kPrefetchPixels ahead of a block, so that the bands and the output arrive
// from memory while the blocks in between are computed.
constexpr uint64_t kPrefetchPixels = 512;
// 16 floats are 64 bytes, so a block of 128 pixels takes 8 prefetches.
constexpr uint64_t kFloatsPerCacheLine = 16;

// ForWriting is a template parameter because the builtin requires a constant there: 0 for the
// bands, 1 for the output. `block` must already point at pixel `start`.
template <int ForWriting>
[[gnu::always_inline]] inline void prefetch_ahead(const float* block, uint64_t start, uint64_t n) {
    // Skips the request unless the whole block ahead lies inside the buffer. With n = 1000, start
    // = 256 still prefetches (896), while start = 384 does not (1024).
    if (start + kPrefetchPixels + kBlockPixels > n) {
        return;
    }
    for (uint64_t i = 0; i < kBlockPixels; i += kFloatsPerCacheLine) {
        __builtin_prefetch(block + kPrefetchPixels + i, ForWriting, 3);
    }
}

[[gnu::always_inline]] inline void binary_block(int32_t op, const float* below, const float* top,
                                                float* result, std::size_t length) {
    switch (op) {
        case OP_ADD:
            return binary_loop<OP_ADD>(below, top, result, length);
        case OP_SUB:
            return binary_loop<OP_SUB>(below, top, result, length);
        case OP_MUL:
            return binary_loop<OP_MUL>(below, top, result, length);
        case OP_DIV:
            return binary_loop<OP_DIV>(below, top, result, length);
        case OP_GT:
            return binary_loop<OP_GT>(below, top, result, length);
        case OP_LT:
            return binary_loop<OP_LT>(below, top, result, length);
        case OP_GE:
            return binary_loop<OP_GE>(below, top, result, length);
        case OP_LE:
            return binary_loop<OP_LE>(below, top, result, length);
        case OP_EQ:
            return binary_loop<OP_EQ>(below, top, result, length);
        case OP_NE:
            return binary_loop<OP_NE>(below, top, result, length);
        case OP_AND:
            return binary_loop<OP_AND>(below, top, result, length);
        case OP_OR:
            return binary_loop<OP_OR>(below, top, result, length);
        case OP_MIN:
            return binary_loop<OP_MIN>(below, top, result, length);
        // OP_MAX takes the default, so a new binary opcode needs its own case here and in
        // apply_binary, or it would be computed as a maximum.
        default:
            return binary_loop<OP_MAX>(below, top, result, length);
    }
}

[[gnu::always_inline]] inline void ternary_block(int32_t op, const float* x, const float* y,
                                                 const float* z, float* result,
                                                 std::size_t length) {
    switch (op) {
        case OP_WHERE:
            return ternary_loop<OP_WHERE>(x, y, z, result, length);
        case OP_BETWEEN:
            return ternary_loop<OP_BETWEEN>(x, y, z, result, length);
        // OP_CLAMP takes the default. It applies the upper bound first and the lower bound last,
        // so the lower one wins when the two are crossed.
        default:
            return ternary_loop<OP_CLAMP>(x, y, z, result, length);
    }
}

// A stack entry of one block is either a view of a band's pixels or its own storage: entry 0 is
// stored straight in the output, entries 1 and up in `scratch`. An operation writes its result
// into the storage of the entry it replaces, so it never overwrites an operand it still reads.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void evaluate_blocks(
    const Instruction* program, int32_t count, const float* const* bands, float* out, uint64_t n) {
    // One row fewer than the stack depth, because entry 0 lives in the output. The rows stay
    // uninitialised: the depth check lets an instruction read only entries that were pushed
    // before.
    alignas(64) float scratch[kStackDepth - 1][kBlockPixels];
    const float* entries[kStackDepth];
    for (uint64_t start = 0; start < n; start += kBlockPixels) {
        // Only the last block can be shorter: n = 300 gives 128, 128 and 44 pixels.
        const auto length = static_cast<std::size_t>(std::min(kBlockPixels, n - start));
        float* const bottom = out + start;
        const auto storage = [&](int entry) { return entry == 0 ? bottom : scratch[entry - 1]; };
        prefetch_ahead<1>(bottom, start, n);
        int depth = 0;
        for (int32_t i = 0; i < count; ++i) {
            const Instruction instruction = program[i];
            const int32_t op = instruction.op;
            // This is the same guard as in evaluate_lanes, so a malformed program skips the same
            // instructions on both paths. It also keeps `depth` a valid index into entries and
            // scratch.
            if (!runs_at_depth(op, depth)) {
                continue;
            }
            switch (operand_count(op)) {
                case 0:
                    if (op == OP_LOAD_BAND) {
                        // A view of the band itself. Results go to storage() and never through
                        // entries, so the band is not modified, and loading it twice costs
                        // nothing.
                        entries[depth] = bands[instruction.band_slot] + start;
                        prefetch_ahead<0>(entries[depth], start, n);
                    } else {
                        // A constant is spread over the block so that the loops can treat it like
                        // any other operand.
                        std::fill_n(storage(depth), length, instruction.value);
                        entries[depth] = storage(depth);
                    }
                    depth += 1;
                    break;
                case 1:
                    not_loop(entries[depth - 1], storage(depth - 1), length);
                    entries[depth - 1] = storage(depth - 1);
                    break;
                case 2:
                    // For B1 - B2 / B3, the division finds views in entries 1 and 2 and writes to
                    // scratch[0]; the subtraction then reads B1 and scratch[0] and writes to the
                    // output.
                    binary_block(op, entries[depth - 2], entries[depth - 1], storage(depth - 2),
                                 length);
                    entries[depth - 2] = storage(depth - 2);
                    depth -= 1;
                    break;
                default:
                    ternary_block(op, entries[depth - 3], entries[depth - 2], entries[depth - 1],
                                  storage(depth - 3), length);
                    entries[depth - 3] = storage(depth - 3);
                    // Three operands are replaced by one result, so the depth falls by two.
                    depth -= 2;
                    break;
            }
        }
        if (depth == 0) {
            std::fill_n(bottom, length, 0.0f);
        } else if (entries[0] != bottom) {
            // Entry 0 is still a view of a band, as in a program that is a single load, so its
            // pixels have to be copied. Entries left above the bottom one are ignored.
            std::memcpy(bottom, entries[0], length * sizeof(float));
        }
    }
}

}  // namespace

void evaluate_algebra_cpu(const Instruction* program, int32_t count, const float* const* bands,
                          float* out, uint64_t n) {
    // The scope object has to live across the call below: the mode holds while it exists, and its
    // destructor restores the previous one on return.
    const gpu::FlushToZeroScope flush_to_zero;
    evaluate_blocks(program, count, bands, out, n);
}

}  // namespace gridmill::algebra
