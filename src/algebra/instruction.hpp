#pragma once
// One step of a compiled band-algebra program. The 12-byte layout is read as is by the kernels.

#include <cstdint>

#include "gpu/host_device.hpp"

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

// How many stack entries an opcode takes (0 for the pushes); -1 for an unknown opcode.
GRIDMILL_HOST_DEVICE inline int operand_count(int32_t op) {
    switch (op) {
        case OP_LOAD_BAND:
        case OP_PUSH_CONST:
            return 0;
        case OP_NOT:
            return 1;
        case OP_WHERE:
        case OP_BETWEEN:
        case OP_CLAMP:
            return 3;
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_GT:
        case OP_LT:
        case OP_GE:
        case OP_LE:
        case OP_EQ:
        case OP_NE:
        case OP_AND:
        case OP_OR:
        case OP_MIN:
        case OP_MAX:
            return 2;
        default:
            return -1;
    }
}

// Entries of the kernels' per-pixel evaluation stack.
inline constexpr int kStackDepth = 24;

}  // namespace gridmill::algebra
