#pragma once
// Prints a compiled band-algebra program back as an expression, with only the parentheses that
// precedence, left associativity and unchained comparisons require: compiling the text must give
// the same program again.

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "algebra/instruction.hpp"

namespace gridmill::algebra::fuzz {

// Grammar levels, loosest first (see expression_compiler.hpp).
enum Level { kOr = 1, kAnd, kNot, kComparison, kSum, kProduct, kSigned, kAtom };

struct Printed {
    std::string text;
    Level level;
};

struct OperatorText {
    const char* text;
    Level level;  // kAtom for the functions
};

// Indexed by OpCode; load, push and not are printed on their own.
inline constexpr OperatorText kOperatorTexts[] = {
    {"+", kSum},         {"-", kSum},         {"*", kProduct},     {"/", kProduct},
    {"", kAtom},         {"", kAtom},         {">", kComparison},  {"<", kComparison},
    {">=", kComparison}, {"<=", kComparison}, {"==", kComparison}, {"!=", kComparison},
    {"and", kAnd},       {"or", kOr},         {"not", kNot},       {"where", kAtom},
    {"between", kAtom},  {"clamp", kAtom},    {"min", kAtom},      {"max", kAtom},
};
static_assert(std::size(kOperatorTexts) == OP_MAX + 1, "one entry per opcode");

inline std::string wrap(const Printed& operand, bool parenthesise) {
    return parenthesise ? "(" + operand.text + ")" : operand.text;
}

// The shortest text that reads back as exactly this float; a negative number is a signed term.
inline Printed print_constant(float value) {
    char text[32];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    return {std::string(text, end), text[0] == '-' ? kSigned : kAtom};
}

// `program` must be runnable (see the fuzz target's checks) and non-empty; its slots index `bands`.
inline std::string print_program(const std::vector<Instruction>& program,
                                 const std::vector<int32_t>& bands) {
    std::vector<Printed> stack;
    for (const Instruction& instruction : program) {
        const OperatorText& op = kOperatorTexts[instruction.op];
        if (instruction.op == OP_PUSH_CONST) {
            stack.push_back(print_constant(instruction.value));
        } else if (instruction.op == OP_LOAD_BAND) {
            const int64_t band = bands[instruction.band_slot];
            stack.push_back({"B" + std::to_string(band + 1), kAtom});
        } else if (instruction.op == OP_NOT) {
            stack.back() = {"not " + wrap(stack.back(), stack.back().level < kNot), kNot};
        } else if (op.level == kAtom) {
            const size_t first = stack.size() - operand_count(instruction.op);
            Printed call{std::string(op.text) + "(", kAtom};
            for (size_t i = first; i < stack.size(); ++i) {
                call.text += (i > first ? ", " : "") + stack[i].text;
            }
            call.text += ")";
            stack.resize(first);
            stack.push_back(call);
        } else {
            const Printed right = stack.back();
            stack.pop_back();
            const Printed left = stack.back();
            // A left operand of the same level needs no parentheses, except a comparison's.
            const bool left_parens =
                left.level < op.level || (op.level == kComparison && left.level == kComparison);
            stack.back() = {wrap(left, left_parens) + " " + op.text + " " +
                                wrap(right, right.level <= op.level),
                            op.level};
        }
    }
    return stack.back().text;
}

}  // namespace gridmill::algebra::fuzz
