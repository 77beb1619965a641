/*
 * Drives compile_expression with random input in two ways. The first test joins tokens, valid or
 * not, and accepts either a runnable program or an ExpressionError with a plausible message and
 * column. The second uses TreeGenerator to build the text, the expected postfix program and the
 * expected band list side by side, then requires the compiler to reproduce the last two from the
 * text alone. As the expected program comes from the tree and not from parsing, a precedence
 * mistake in the compiler shows up as a difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/expression_compiler.hpp"
#include "program_text.hpp"

using namespace gridmill::algebra;
using gridmill::algebra::test_support::is_runnable;
using gridmill::algebra::test_support::program_text;

namespace {

// An error message either names a failed conversion or is "Invalid expression: ... at column n"
// with n inside the expression or just past its end.
::testing::AssertionResult is_expected_message(const std::string& message,
                                               const std::string& expression) {
    // Failed conversions carry no column, so they are accepted before the column is looked for.
    if (message == "invalid stof argument" || message == "stof argument out of range" ||
        message == "stoi argument out of range") {
        return ::testing::AssertionSuccess();
    }
    const std::string prefix = "Invalid expression: ";
    const size_t column_at = message.rfind(" at column ");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    if (message.rfind(prefix, 0) != 0 || column_at == std::string::npos) {
        return ::testing::AssertionFailure() << "unexpected message: " << message;
    }
    // 11 is the length of " at column ", both outer spaces included.
    const std::string column_text = message.substr(column_at + 11);
    // Checked before stoul runs, because stoul throws on text without a number and ignores
    // anything after the digits.
    const bool digits_only =
        !column_text.empty() && std::all_of(column_text.begin(), column_text.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
    // Column size + 1 is allowed because errors found at the end of the text point just past it.
    if (!digits_only || std::stoul(column_text) < 1 ||
        std::stoul(column_text) > expression.size() + 1) {
        return ::testing::AssertionFailure() << "bad column in: " << message;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// Random sequences of valid and invalid tokens, with and without separating spaces (so tokens also
// fuse, as 'B1' '2' into 'B12'): the compiler either returns a program the kernels can run or
// raises one of its two documented error types.
TEST(ExpressionFuzz, TokenSoupCompilesToRunnableProgramsOrRaises) {
    // Both parentheses are listed twice, which doubles their chance and gives more nested and
    // balanced input.
    const std::vector<std::string> vocabulary = {
        "B1",    "B2",  "B3",    "B02",   "2",           "0.5",         "1e-3", "0x10",
        "(",     "(",   ")",     ")",     ",",           "+",           "-",    "*",
        "/",     "<",   ">=",    "==",    "!=",          "and",         "or",   "not",
        "min",   "max", "where", "clamp", "between",     "B0",          "b1",   "foo",
        "B2x",   ".",   "1e",    "1e39",  "B4294967296", "=",           "!",    "@",
        "2.5.1", "e",   "x",     "\xC3",  "_",           "B99999999999"};
    // A space is drawn half the time; the empty separator, one time in four, fuses neighbours into
    // one token.
    const std::vector<std::string> separators = {" ", " ", "", "\t"};
    // The fixed seed repeats the same run with one standard library, but the distributions may
    // draw other values from the same seed with another.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<size_t> pick_token(0, vocabulary.size() - 1);
    std::uniform_int_distribution<size_t> pick_separator(0, separators.size() - 1);
    // A length of 0 yields the empty expression, so that input is covered as well.
    std::uniform_int_distribution<int> pick_length(0, 24);
    int compiled = 0;
    int rejected = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string expression;
        for (int length = pick_length(random); length > 0; --length) {
            expression += vocabulary[pick_token(random)] + separators[pick_separator(random)];
        }
        // The list starts with a band already in it, to show that the compiler adds to the
        // caller's list and leaves existing entries in place.
        std::vector<int32_t> bands = {7};
        try {
            const std::vector<Instruction> program = compile_expression(expression, bands);
            ++compiled;
            ASSERT_TRUE(is_runnable(program, bands.size())) << expression;
            ASSERT_EQ(bands.front(), 7) << expression;
            // Sorting a copy puts equal bands side by side for adjacent_find and the smallest one
            // first, so a single look at the front proves that none is negative. The list itself
            // keeps its order, since the program's slots index into it.
            std::vector<int32_t> sorted = bands;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() &&
                        sorted.front() >= 0)
                << expression;
        } catch (const ExpressionError& error) {
            ++rejected;
            ASSERT_TRUE(is_expected_message(error.what(), expression)) << expression;
            // The column field is checked for conversion errors too, although their messages do
            // not show it.
            ASSERT_GE(error.column, 1) << expression;
            ASSERT_LE(size_t(error.column), expression.size() + 1) << expression;
        }
    }
    // Guards against a run that proves little because nearly all inputs went down the same path.
    EXPECT_GT(compiled, 100);
    EXPECT_GT(rejected, 1000);
}

namespace {

// A random well-formed expression tree, printed with as few parentheses as the grammar allows,
// and the postfix program it must compile to, built from the tree rather than from the text.
struct Generated {
    std::string text;
    int level;  // 1 or, 2 and, 3 not, 4 comparison, 5 sum, 6 product, 7 sign, 8 atom
    // Operands come before their operator, so a parent joins its children's programs and then adds
    // its own instruction.
    std::vector<Instruction> program;
};

// Builds expressions recursively: generate picks a form, and that form's method calls generate
// again with a smaller height. The methods share the random engine and the band list, so the order
// in which operands are generated decides the slot numbers.
struct TreeGenerator {
    std::mt19937 random{7};
    // Zero-based bands in the order the text first mentions them. Clear it before each new
    // expression.
    std::vector<int32_t> bands;

    // Gives 0 to count - 1 with equal chance; count must be at least 1.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }

    // Reuses the slot of a band seen before and appends a new one otherwise. B3, B1, B3 leaves the
    // list {2, 0} and loads slots 0, 1, 0. The iterator is taken from insert because growing the
    // vector can invalidate the old one.
    Instruction load(int32_t band) {
        auto slot = std::find(bands.begin(), bands.end(), band);
        if (slot == bands.end()) {
            slot = bands.insert(slot, band);
        }
        return {OP_LOAD_BAND, 0.0f, static_cast<int32_t>(slot - bands.begin())};
    }

    static std::string wrap(const Generated& operand, bool parenthesise) {
        return parenthesise ? "(" + operand.text + ")" : operand.text;
    }

    static void append(std::vector<Instruction>& program, const std::vector<Instruction>& more) {
        program.insert(program.end(), more.begin(), more.end());
    }

    Generated leaf() {
        struct Number {
            const char* text;
            float value;
        };
        // The spellings cover exponents in both cases, hexadecimal and a missing leading digit.
        // The pick(7) below must match the number of entries.
        static const Number numbers[] = {{"2", 2.0f},     {"0.5", 0.5f}, {"1e-3", 1e-3f},
                                         {"0x10", 16.0f}, {".75", .75f}, {"7.25E1", 72.5f},
                                         {"0", 0.0f}};
        static const char* const band_texts[] = {"B1", "B2", "B3", "B02", "B12"};
        // Runs parallel to band_texts and counts from 0, so B2 and B02 both stand for band 1 and
        // must share a slot.
        static const int32_t band_numbers[] = {0, 1, 2, 1, 11};
        if (pick(2) == 0) {
            const Number& number = numbers[pick(7)];
            return {number.text, 8, {{OP_PUSH_CONST, number.value, -1}}};
        }
        const int band = pick(5);
        return {band_texts[band], 8, {load(band_numbers[band])}};
    }

    Generated binary(int height) {
        struct Binary {
            const char* text;
            OpCode op;
            int level;
        };
        static const Binary operators[] = {{"or", OP_OR, 1}, {"and", OP_AND, 2}, {"<", OP_LT, 4},
                                           {">=", OP_GE, 4}, {"==", OP_EQ, 4},   {"!=", OP_NE, 4},
                                           {"+", OP_ADD, 5}, {"-", OP_SUB, 5},   {"*", OP_MUL, 6},
                                           {"/", OP_DIV, 6}};
        const Binary& chosen = operators[pick(10)];
        // Left is generated before right in separate statements, because each adds to the band
        // list and the compiler meets bands from left to right. As arguments of one call their
        // order would be unspecified.
        const Generated left = generate(height - 1);
        const Generated right = generate(height - 1);
        // Left-associative: a left operand of the same level needs no parentheses, except for
        // comparisons, which do not chain.
        const bool left_parens =
            left.level < chosen.level || (chosen.level == 4 && left.level == 4);
        // A right operand of the same level keeps its parentheses: B1 - (B2 - B3) subtracts the
        // inner difference last, while B1 - B2 - B3 means (B1 - B2) - B3 and compiles to another
        // program.
        Generated result{wrap(left, left_parens) + " " + chosen.text + " " +
                             wrap(right, right.level <= chosen.level),
                         chosen.level, left.program};
        append(result.program, right.program);
        result.program.push_back({chosen.op, 0.0f, -1});
        return result;
    }

    Generated sign(int height) {
        const Generated operand = generate(height - 1);
        // Minus comes up two times in three; a plus adds text but no instruction.
        const bool minus = pick(3) != 0;
        Generated result{std::string(minus ? "-" : "+") + wrap(operand, operand.level < 7), 7,
                         operand.program};
        // A lone constant is negated in place, so '-2' is one push of -2 and '--2' one push of 2.
        // Anything longer, or a band, is multiplied by -1 instead.
        if (minus && result.program.size() == 1 && result.program[0].op == OP_PUSH_CONST) {
            result.program[0].value = -result.program[0].value;
        } else if (minus) {
            result.program.push_back({OP_PUSH_CONST, -1.0f, -1});
            result.program.push_back({OP_MUL, 0.0f, -1});
        }
        return result;
    }

    Generated negation(int height) {
        const Generated operand = generate(height - 1);
        // Only 'or' and 'and' operands are wrapped; 'not not B1' and 'not B1 < B2' need no
        // parentheses.
        Generated result{"not " + wrap(operand, operand.level < 3), 3, operand.program};
        result.program.push_back({OP_NOT, 0.0f, -1});
        return result;
    }

    Generated call(int height) {
        struct Function {
            const char* name;
            OpCode op;
            int arity;
        };
        static const Function functions[] = {{"where", OP_WHERE, 3},
                                             {"between", OP_BETWEEN, 3},
                                             {"clamp", OP_CLAMP, 3},
                                             {"min", OP_MIN, 2},
                                             {"max", OP_MAX, 2}};
        const Function& function = functions[pick(5)];
        Generated result{std::string(function.name) + "(", 8, {}};
        // Arguments are never wrapped, since commas and the closing parenthesis delimit them
        // whatever their level.
        for (int i = 0; i < function.arity; ++i) {
            const Generated argument = generate(height - 1);
            result.text += (i > 0 ? ", " : "") + argument.text;
            append(result.program, argument.program);
        }
        result.text += ")";
        result.program.push_back({function.op, 0.0f, -1});
        return result;
    }

    // Height drops by one at each nested call and 0 forces a leaf, which bounds the recursion.
    // Draws 5 to 7 fall to the default, so a binary operator is chosen three times in eight.
    Generated generate(int height) {
        if (height == 0) {
            return leaf();
        }
        switch (pick(8)) {
            case 0:
                return leaf();
            case 1:
                return sign(height);
            case 2:
                return negation(height);
            case 3:
                return call(height);
            case 4: {
                // Adds parentheses that may be redundant. The program stays as it is, because
                // grouping emits no instruction, and the result counts as an atom that needs no
                // further wrapping.
                Generated group = generate(height - 1);
                group.text = "(" + group.text + ")";
                group.level = 8;
                return group;
            }
            default:
                return binary(height);
        }
    }
};

}  // namespace

// Well-formed expressions exercise every pairing of levels; the printed text drops every
// parenthesis that precedence and left associativity make redundant.
TEST(ExpressionFuzz, RandomTreesCompileToTheirPostfixOrder) {
    // Lives outside the loop so that the engine moves on and each round draws a new tree.
    TreeGenerator generator;
    for (int i = 0; i < 2000; ++i) {
        generator.bands.clear();
        const Generated expected = generator.generate(6);
        std::vector<int32_t> bands;
        const std::vector<Instruction> program = compile_expression(expected.text, bands);
        ASSERT_EQ(program_text(program), program_text(expected.program)) << expected.text;
        // Order matters here: the slots in the program are positions in this list.
        ASSERT_EQ(bands, generator.bands) << expected.text;
        ASSERT_TRUE(is_runnable(program, bands.size())) << expected.text;
    }
}
