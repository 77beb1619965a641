// libFuzzer target for the band-algebra expression compiler. Every input either compiles to a
// program that the kernels run as is, or raises one of the documented errors and leaves the band
// list alone. A compiled program must also not depend on the band list it starts from (beyond
// slot numbers), and its printed form must compile to the same program: constants read back
// exactly, and precedence and associativity agree between both compilations. A broken rule
// aborts with a description, and libFuzzer keeps the input.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/algebra_pixel.hpp"
#include "algebra/expression_compiler.hpp"
#include "expression_printer.hpp"

using namespace gridmill::algebra;

namespace {

// B7, B1 and B3 already known to the chain: existing entries are found, new ones appended.
const std::vector<int32_t> kKnownBands = {6, 0, 2};

struct Outcome {
    bool compiled = false;
    std::vector<Instruction> program;
    std::vector<int32_t> bands;
    char error = 0;  // 'V' for ExpressionError, 'I' for ExpressionRangeError (Python's names)
    std::string message;
    int column = 0;
};

Outcome compile(const std::string& expression, const std::vector<int32_t>& bands) {
    Outcome outcome;
    outcome.bands = bands;
    try {
        outcome.program = compile_expression(expression, outcome.bands);
        outcome.compiled = true;
    } catch (const ExpressionRangeError& error) {
        outcome.error = 'I';
        outcome.message = error.what();
        outcome.column = error.column;
    } catch (const ExpressionError& error) {
        outcome.error = 'V';
        outcome.message = error.what();
        outcome.column = error.column;
    }
    return outcome;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "expression compiler: %s\n", what.c_str());
    std::abort();
}

void require(bool holds, const std::string& what) {
    if (!holds) {
        fail(what);
    }
}

bool all_within(const std::string& text, char lowest, char highest) {
    return std::all_of(text.begin(), text.end(),
                       [=](char c) { return c >= lowest && c <= highest; });
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "Invalid expression: <what> at column <n>", n at a token (never a space) or just past the end;
// or one of the conversion messages. Printable ASCII only, so Python can always decode it.
void check_error(const Outcome& outcome, const std::string& expression) {
    const std::string& message = outcome.message;
    require(all_within(message, ' ', '~'), "message with a byte that is not printable ASCII");
    require(outcome.column >= 1 && size_t(outcome.column) <= expression.size() + 1,
            "error column outside the expression: " + std::to_string(outcome.column));
    if (outcome.error == 'I') {
        require(message == "stof argument out of range" || message == "stoi argument out of range",
                "out_of_range with message: " + message);
        return;
    }
    if (message == "invalid stof argument") {
        return;
    }
    const std::string prefix = "Invalid expression: ";
    const size_t at = message.rfind(" at column ");
    require(message.starts_with(prefix) && at != std::string::npos && at > prefix.size(),
            "invalid_argument with message: " + message);
    const std::string digits = message.substr(at + 11);
    require(!digits.empty() && digits.size() < 10 && all_within(digits, '0', '9'),
            "column is not a number: " + message);
    const size_t column = std::stoul(digits);
    require(column >= 1 && column <= expression.size() + 1,
            "column outside the expression: " + message);
    require(column == expression.size() + 1 || !is_space(expression[column - 1]),
            "column points at a space: " + message);
}

// The kernels run every instruction (their stack guard skips none), slots index the band list,
// one value is left, and the fields an opcode does not use hold their neutral values.
void check_runnable(const std::vector<Instruction>& program, const std::vector<int32_t>& bands) {
    int depth = 0;
    for (const Instruction& instruction : program) {
        const int32_t op = instruction.op;
        require(runs_at_depth(op, depth), "instruction the kernels would skip: op " +
                                              std::to_string(op) + " at depth " +
                                              std::to_string(depth));
        depth += 1 - operand_count(op);
        require(depth <= kStackDepth, "stack deeper than the kernels' stack");
        if (op == OP_LOAD_BAND) {
            require(instruction.band_slot >= 0 && size_t(instruction.band_slot) < bands.size(),
                    "slot outside the band list");
        } else {
            require(instruction.band_slot == -1, "slot set on an instruction that loads no band");
        }
        if (op == OP_PUSH_CONST) {
            require(std::isfinite(instruction.value), "constant that is not finite");
        } else {
            require(std::bit_cast<uint32_t>(instruction.value) == 0,
                    "value set on an instruction that pushes no constant");
        }
    }
    require(program.empty() || depth == 1, std::to_string(depth) + " values left on the stack");
}

// `bands` is `before` with the bands the program reads and `before` lacked appended, each once.
void check_band_list(const std::vector<Instruction>& program, const std::vector<int32_t>& before,
                     const std::vector<int32_t>& bands) {
    require(
        bands.size() >= before.size() && std::equal(before.begin(), before.end(), bands.begin()),
        "band list lost or reordered its earlier entries");
    std::vector<bool> read(bands.size(), false);
    for (const Instruction& instruction : program) {
        if (instruction.op == OP_LOAD_BAND) {
            read[instruction.band_slot] = true;
        }
    }
    for (size_t i = before.size(); i < bands.size(); ++i) {
        require(read[i] && bands[i] >= 0, "appended band that the program does not read");
        require(std::count(bands.begin(), bands.end(), bands[i]) == 1, "band listed twice");
    }
}

bool same_instruction(const Instruction& a, const Instruction& b) {
    return a.op == b.op && std::bit_cast<uint32_t>(a.value) == std::bit_cast<uint32_t>(b.value) &&
           a.band_slot == b.band_slot;
}

// The same program up to slot numbers: each load reads the same band through its own list.
void check_same_bands_read(const Outcome& fresh, const Outcome& known) {
    require(fresh.program.size() == known.program.size(), "program depends on the band list");
    for (size_t i = 0; i < fresh.program.size(); ++i) {
        Instruction a = fresh.program[i];
        Instruction b = known.program[i];
        if (a.op == OP_LOAD_BAND && b.op == OP_LOAD_BAND) {
            require(fresh.bands[a.band_slot] == known.bands[b.band_slot],
                    "load reads another band with another band list");
            a.band_slot = b.band_slot;
        }
        require(same_instruction(a, b), "program depends on the band list");
    }
}

void check_reprint(const Outcome& fresh) {
    const std::string text = fuzz::print_program(fresh.program, fresh.bands);
    const Outcome again = compile(text, fresh.bands);
    require(again.compiled,
            "printed program does not compile: " + text + " (" + again.message + ")");
    require(again.bands == fresh.bands, "printed program adds bands: " + text);
    require(std::equal(again.program.begin(), again.program.end(), fresh.program.begin(),
                       fresh.program.end(), same_instruction),
            "printed program compiles to another program: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string expression(reinterpret_cast<const char*>(data), size);
    const Outcome fresh = compile(expression, {});
    const Outcome known = compile(expression, kKnownBands);
    require(
        fresh.compiled == known.compiled && fresh.error == known.error &&
            fresh.message == known.message,
        "outcome depends on the band list: '" + fresh.message + "' and '" + known.message + "'");
    if (!fresh.compiled) {
        require(fresh.bands.empty() && known.bands == kKnownBands, "failure changed the band list");
        check_error(fresh, expression);
        return 0;
    }
    const bool blank = std::all_of(expression.begin(), expression.end(), is_space);
    require(fresh.program.empty() == blank,
            "program emptiness disagrees with the blankness of the expression");
    check_runnable(fresh.program, fresh.bands);
    check_runnable(known.program, known.bands);
    check_band_list(fresh.program, {}, fresh.bands);
    check_band_list(known.program, kKnownBands, known.bands);
    check_same_bands_read(fresh, known);
    if (!blank) {
        check_reprint(fresh);
    }
    return 0;
}
