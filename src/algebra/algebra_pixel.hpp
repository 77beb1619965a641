#pragma once
// The per-pixel semantics of a compiled program, shared by the CUDA kernel and the CPU backend.
//
// Floating point follows the GPU's fast-math rules: float32 throughout, subnormal inputs and
// results of every operation flushed to zero of the same sign (on the GPU by the build's -ftz=true,
// on the CPU by FlushToZeroScope; the selecting operations flush their result explicitly), min and
// max with the IEEE minNum/maxNum NaN rules, division by (divisor + 1e-6) (approximate on the GPU,
// exact on the CPU). A value is true when it is not 0.0 (NaN is true).
//
// The stack is guarded: an instruction that would push onto a full stack or pop more entries than
// the stack holds is skipped, like an unknown opcode, so no program reaches outside the stack.
// The result is the bottom entry of the stack, or 0.0 when the stack ends empty. band_slot is
// trusted: it must index the band table.

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "algebra/instruction.hpp"
#include "gpu/host_device.hpp"

namespace gridmill::algebra {

inline constexpr float kDivisionEpsilon = 1e-6f;

GRIDMILL_HOST_DEVICE inline float flush_subnormal(float x) {
    return fabsf(x) < FLT_MIN ? copysignf(0.0f, x) : x;
}

GRIDMILL_HOST_DEVICE inline float from_bool(bool value) {
    return value ? 1.0f : 0.0f;
}

// minNum/maxNum: a NaN operand yields the other operand; two NaNs yield NaN.
GRIDMILL_HOST_DEVICE inline float min_num(float a, float b) {
    return flush_subnormal((a < b || b != b) ? a : b);
}
GRIDMILL_HOST_DEVICE inline float max_num(float a, float b) {
    return flush_subnormal((a > b || b != b) ? a : b);
}

GRIDMILL_HOST_DEVICE inline float divide(float dividend, float divisor) {
#if defined(__CUDA_ARCH__)
    return __fdividef(dividend, divisor + kDivisionEpsilon);
#else
    return dividend / (divisor + kDivisionEpsilon);
#endif
}

// Whether an instruction runs at this stack depth (the guard described above).
GRIDMILL_HOST_DEVICE inline bool runs_at_depth(int32_t op, int depth) {
    const int operands = operand_count(op);
    if (operands < 0) {
        return false;
    }
    return operands == 0 ? depth < kStackDepth : depth >= operands;
}

// OP_NOT, the one unary opcode.
GRIDMILL_HOST_DEVICE inline float apply_not(float x) {
    return from_bool(x == 0.0f);
}

GRIDMILL_HOST_DEVICE inline float apply_binary(int32_t op, float below, float top) {
    switch (op) {
        case OP_ADD:
            return below + top;
        case OP_SUB:
            return below - top;
        case OP_MUL:
            return below * top;
        case OP_DIV:
            return divide(below, top);
        case OP_GT:
            return from_bool(below > top);
        case OP_LT:
            return from_bool(below < top);
        case OP_GE:
            return from_bool(below >= top);
        case OP_LE:
            return from_bool(below <= top);
        case OP_EQ:
            return from_bool(below == top);
        case OP_NE:
            return from_bool(below != top);
        case OP_AND:
            return from_bool((below != 0.0f) & (top != 0.0f));
        case OP_OR:
            return from_bool((below != 0.0f) | (top != 0.0f));
        case OP_MIN:
            return min_num(below, top);
        default:  // OP_MAX; callers pass known binary opcodes only
            return max_num(below, top);
    }
}

// x, y, z are the entries d - 3, d - 2, d - 1: (c, a, b), (x, lo, hi) or (x, lo, hi).
GRIDMILL_HOST_DEVICE inline float apply_ternary(int32_t op, float x, float y, float z) {
    switch (op) {
        case OP_WHERE:  // a selection: the branch not taken never reaches the result
            return flush_subnormal(x != 0.0f ? y : z);
        case OP_BETWEEN:
            return from_bool((x >= y) & (x <= z));
        default:  // OP_CLAMP
            return max_num(y, min_num(x, z));
    }
}

GRIDMILL_HOST_DEVICE inline Instruction fetch_instruction(const Instruction* program, int32_t i) {
#if defined(__CUDA_ARCH__)
    return Instruction{__ldg(&program[i].op), __ldg(&program[i].value),
                       __ldg(&program[i].band_slot)};
#else
    return program[i];
#endif
}

// Reads Lanes neighbouring pixels from first on; a 16-byte-aligned group of four is one load.
template <int Lanes>
GRIDMILL_HOST_DEVICE inline void load_lanes(const float* band, uint64_t first,
                                            float (&lanes)[Lanes]) {
    const float* source = band + first;
#if defined(__CUDA_ARCH__)
    if constexpr (Lanes == 4) {
        if (reinterpret_cast<uintptr_t>(source) % 16 == 0) {
            const float4 group = __ldg(reinterpret_cast<const float4*>(source));
            lanes[0] = group.x;
            lanes[1] = group.y;
            lanes[2] = group.z;
            lanes[3] = group.w;
            return;
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        lanes[l] = __ldg(source + l);
    }
#else
    for (int l = 0; l < Lanes; ++l) {
        lanes[l] = source[l];
    }
#endif
}

// Runs the program for the Lanes pixels first ... first + Lanes - 1, lane by lane.
template <int Lanes>
GRIDMILL_HOST_DEVICE inline void evaluate_lanes(const Instruction* program, int32_t count,
                                                const float* const* bands, uint64_t first,
                                                float (&result)[Lanes]) {
    float stack[kStackDepth][Lanes];
    int depth = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Instruction instruction = fetch_instruction(program, i);
        const int32_t op = instruction.op;
        if (!runs_at_depth(op, depth)) {
            continue;
        }
        switch (operand_count(op)) {
            case 0:
                if (op == OP_LOAD_BAND) {
                    load_lanes<Lanes>(bands[instruction.band_slot], first, stack[depth]);
                } else {
                    for (int l = 0; l < Lanes; ++l) {
                        stack[depth][l] = instruction.value;
                    }
                }
                depth += 1;
                break;
            case 1:
                for (int l = 0; l < Lanes; ++l) {
                    stack[depth - 1][l] = apply_not(stack[depth - 1][l]);
                }
                break;
            case 2:
                for (int l = 0; l < Lanes; ++l) {
                    stack[depth - 2][l] =
                        apply_binary(op, stack[depth - 2][l], stack[depth - 1][l]);
                }
                depth -= 1;
                break;
            default:
                for (int l = 0; l < Lanes; ++l) {
                    stack[depth - 3][l] = apply_ternary(op, stack[depth - 3][l],
                                                        stack[depth - 2][l], stack[depth - 1][l]);
                }
                depth -= 2;
                break;
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        result[l] = depth > 0 ? stack[0][l] : 0.0f;
    }
}

// The value of one pixel: the reference that every backend reproduces.
GRIDMILL_HOST_DEVICE inline float evaluate_pixel(const Instruction* program, int32_t count,
                                                 const float* const* bands, uint64_t index) {
    float result[1];
    evaluate_lanes<1>(program, count, bands, index, result);
    return result[0];
}

}  // namespace gridmill::algebra
