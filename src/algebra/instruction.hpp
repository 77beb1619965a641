#pragma once
// One step of a compiled band-algebra program. The 12-byte layout is read as is by the kernels.

#include <cstdint>

namespace gridmill::algebra {

enum OpCode : int32_t {
    OP_ADD = 0,
    OP_SUB = 1,
    OP_MUL = 2,
    OP_DIV = 3,
    OP_LOAD_BAND = 4,
    OP_PUSH_CONST = 5,
    OP_GT = 6,
    OP_LT = 7,
    OP_GE = 8,
    OP_LE = 9,
    OP_EQ = 10,
    OP_NE = 11,
    OP_AND = 12,
    OP_OR = 13,
    OP_NOT = 14,
    OP_WHERE = 15,
    OP_BETWEEN = 16,
    OP_CLAMP = 17,
    OP_MIN = 18,
    OP_MAX = 19,
};

struct Instruction {
    int32_t op;         // an OpCode
    float value;        // the constant of OP_PUSH_CONST; 0.0 otherwise
    int32_t band_slot;  // the band-list slot of OP_LOAD_BAND; -1 otherwise
};
static_assert(sizeof(Instruction) == 12, "Instruction is a 12-byte record shared with the kernels");

// Entries of the kernels' per-pixel evaluation stack.
inline constexpr int kStackDepth = 24;

}  // namespace gridmill::algebra
