#pragma once
// Test helpers for compiled band-algebra programs: a readable listing and a stack check that
// follows the kernels' rules independently of the compiler.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "algebra/instruction.hpp"

namespace gridmill::algebra::test_support {

inline std::string float_text(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

inline const char* op_name(int32_t op) {
    static const char* const names[] = {"add", "sub",   "mul",     "div",   "load", "push", "gt",
                                        "lt",  "ge",    "le",      "eq",    "ne",   "and",  "or",
                                        "not", "where", "between", "clamp", "min",  "max"};
    return op >= 0 && op < 20 ? names[op] : "?";
}

// "load 0, push 2, mul": the slot of a load, the shortest exact text of a pushed value. A field
// that should be unused but is not (value +0.0, slot -1) is shown, so that listings catch it too.
inline std::string program_text(const std::vector<Instruction>& program) {
    std::string text;
    for (const Instruction& instruction : program) {
        if (!text.empty()) {
            text += ", ";
        }
        text += op_name(instruction.op);
        const bool load = instruction.op == OP_LOAD_BAND;
        const bool push = instruction.op == OP_PUSH_CONST;
        if (load) {
            text += ' ';
            text += std::to_string(instruction.band_slot);
        }
        if (push) {
            text += ' ';
            text += float_text(instruction.value);
        }
        if (!push && std::bit_cast<uint32_t>(instruction.value) != 0) {
            text += "{value ";
            text += float_text(instruction.value);
            text += '}';
        }
        if (!load && instruction.band_slot != -1) {
            text += "{slot ";
            text += std::to_string(instruction.band_slot);
            text += '}';
        }
    }
    return text;
}

// Operands each opcode takes from the kernels' stack; every opcode puts back one value.
inline int operand_count(int32_t op) {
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
        default:
            return 2;
    }
}

// A program the kernels can run as is: known opcodes, slots inside the band list, never fewer
// operands than an operation takes, at most kStackDepth values, one value left at the end.
inline ::testing::AssertionResult is_runnable(const std::vector<Instruction>& program,
                                              size_t band_count) {
    int depth = 0;
    for (size_t i = 0; i < program.size(); ++i) {
        const Instruction& instruction = program[i];
        const std::string at = " at instruction " + std::to_string(i);
        if (instruction.op < OP_ADD || instruction.op > OP_MAX) {
            return ::testing::AssertionFailure() << "unknown opcode" << at;
        }
        if (instruction.op == OP_LOAD_BAND &&
            (instruction.band_slot < 0 || size_t(instruction.band_slot) >= band_count)) {
            return ::testing::AssertionFailure() << "slot outside the band list" << at;
        }
        if (depth < operand_count(instruction.op)) {
            return ::testing::AssertionFailure() << "stack underflow" << at;
        }
        depth += 1 - operand_count(instruction.op);
        if (depth > kStackDepth) {
            return ::testing::AssertionFailure() << "stack overflow" << at;
        }
    }
    if (!program.empty() && depth != 1) {
        return ::testing::AssertionFailure() << depth << " values left on the stack";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace gridmill::algebra::test_support
