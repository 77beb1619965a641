/*
 * Compiles band expressions and compares the resulting stack programs, rendered as text, with the
 * expected postfix order. Most tests hand a table of cases to expect_programs, which compiles each
 * through compile_to_text and then checks the band list that the compilation filled. A "load n"
 * names a slot in that list and not a band number, so program and list are only meaningful
 * together. Tests that share a list between expressions, start from a filled one or expect an
 * error call the compiler directly or keep the list themselves. The last ones pin the limits on
 * stack depth and nesting, with the column each error reports.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/expression_compiler.hpp"
#include "program_text.hpp"

using namespace gridmill::algebra;
using gridmill::algebra::test_support::is_runnable;
using gridmill::algebra::test_support::program_text;

namespace {

// The bands are zero-based and stand in order of first use. For "B3 * B3 + B1" the list is {2, 0}:
// B3 takes slot 0 and is loaded from it twice, B1 takes slot 1.
struct ProgramCase {
    std::string expression;
    std::string program;
    std::vector<int32_t> bands;
};

// Adds to the caller's band list, so a list kept between calls carries its slots over. The program
// is checked against the list's size after compilation, when it covers the slots just added. The
// check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string compile_to_text(const std::string& expression, std::vector<int32_t>& bands) {
    const std::vector<Instruction> program = compile_expression(expression, bands);
    EXPECT_TRUE(is_runnable(program, bands.size())) << expression;
    return program_text(program);
}

void expect_programs(const std::vector<ProgramCase>& cases) {
    for (const ProgramCase& c : cases) {
        // A fresh list for each case makes slots start at 0 again. It has to be compared after the
        // program, because compiling is what fills it.
        std::vector<int32_t> bands;
        EXPECT_EQ(compile_to_text(c.expression, bands), c.program) << c.expression;
        EXPECT_EQ(bands, c.bands) << c.expression;
    }
}

}  // namespace

TEST(ExpressionCompiler, ArithmeticAndBandLists) {
    // Leading zeros do not change a band number: B001 is band index 0. B2147483647 is the largest
    // number tried here, and its index 2147483646 still fits in int32_t.
    expect_programs({
        {"(B1 - B2) / B3", "load 0, load 1, sub, load 2, div", {0, 1, 2}},
        {"B3 * B3 + B1", "load 0, load 0, mul, load 1, add", {2, 0}},
        {"B1 * 2 + 3", "load 0, push 2, mul, push 3, add", {0}},
        {"B1 + 2 * 3", "load 0, push 2, push 3, mul, add", {0}},
        {"B1+B2", "load 0, load 1, add", {0, 1}},
        {" \tB1 +\n\r B2\v\f", "load 0, load 1, add", {0, 1}},
        {"B02", "load 0", {1}},
        {"B10 - B001", "load 0, load 1, sub", {9, 0}},
        {"B2147483647", "load 0", {2147483646}},
        {"2 + 3", "push 2, push 3, add", {}},
        {"((B1))", "load 0", {0}},
    });
}

TEST(ExpressionCompiler, NumberLiteralsAreWholeTokens) {
    // A sign belongs to the literal only directly after a decimal exponent: "1e-3-B1" splits into
    // 0.001, minus and B1. In "0x1e-3" the literal ends after 0x1e, which is 30, and 3 is
    // subtracted from it.
    expect_programs({
        {"1e-3", "push 0.001", {}},
        {"2.5E+2", "push 250", {}},
        {".5", "push 0.5", {}},
        {"5.", "push 5", {}},
        {"0x10", "push 16", {}},
        {"1e-3-B1", "push 0.001, load 0, sub", {0}},
        {"B1*2e3", "load 0, push 2000, mul", {0}},
        {"0x1e-3", "push 30, push 3, sub", {}},  // 'e' is a hexadecimal digit, not an exponent
    });
}

TEST(ExpressionCompiler, EachLevelBindsTighterThanTheOneBefore) {
    // From loosest to tightest: or, and, not, comparisons, sums, products, unary minus. Thus "not
    // B1 < B2" negates the comparison, while "-B1 * B2" negates B1 before the product.
    expect_programs({
        {"B1 or B2 and B3", "load 0, load 1, load 2, and, or", {0, 1, 2}},
        {"B1 and B2 or B3", "load 0, load 1, and, load 2, or", {0, 1, 2}},
        {"not B1 and B2", "load 0, not, load 1, and", {0, 1}},
        {"B1 and not B2", "load 0, load 1, not, and", {0, 1}},
        {"not B1 < B2", "load 0, load 1, lt, not", {0, 1}},
        {"B1 + B2 > B3 - 1", "load 0, load 1, add, load 2, push 1, sub, gt", {0, 1, 2}},
        {"B1 > B2 + B3", "load 0, load 1, load 2, add, gt", {0, 1, 2}},
        {"B1 - B2 * B3", "load 0, load 1, load 2, mul, sub", {0, 1, 2}},
        {"B1 * B2 - B3", "load 0, load 1, mul, load 2, sub", {0, 1, 2}},
        {"B1 / B2 + B3 / B1", "load 0, load 1, div, load 2, load 0, div, add", {0, 1, 2}},
        {"-B1 * B2", "load 0, push -1, mul, load 1, mul", {0, 1}},
        {"B1 * -B2", "load 0, load 1, push -1, mul, mul", {0, 1}},
        {"-B1 - B2", "load 0, push -1, mul, load 1, sub", {0, 1}},
        {"-(B1 + B2)", "load 0, load 1, add, push -1, mul", {0, 1}},
        {"(B1 + B2) * B3", "load 0, load 1, add, load 2, mul", {0, 1, 2}},
        {"B1 * (B2 < B3)", "load 0, load 1, load 2, lt, mul", {0, 1, 2}},
        {"(B1 or B2) and B3", "load 0, load 1, or, load 2, and", {0, 1, 2}},
    });
}

TEST(ExpressionCompiler, BinaryOperatorsAreLeftAssociative) {
    // Grouping changes results: with 10, 3 and 2, "B1 - B2 - B3" must give 5, and grouping from
    // the right would give 9. The last case shows that parentheses still force that order.
    expect_programs({
        {"B1 - B2 - B3", "load 0, load 1, sub, load 2, sub", {0, 1, 2}},
        {"B1 - B2 + B3", "load 0, load 1, sub, load 2, add", {0, 1, 2}},
        {"B1 / B2 / B3", "load 0, load 1, div, load 2, div", {0, 1, 2}},
        {"B1 / B2 * B3", "load 0, load 1, div, load 2, mul", {0, 1, 2}},
        {"B1 and B2 and B3", "load 0, load 1, and, load 2, and", {0, 1, 2}},
        {"B1 or B2 or B3", "load 0, load 1, or, load 2, or", {0, 1, 2}},
        {"B1 - (B2 - B3)", "load 0, load 1, load 2, sub, sub", {0, 1, 2}},
    });
}

TEST(ExpressionCompiler, ComparisonsMapToTheirOpcodes) {
    // A parenthesised comparison is an ordinary operand, so its result can be compared again.
    // "B1<=B2" checks that the two characters are read as one operator without spaces around it.
    expect_programs({
        {"B1 > 2", "load 0, push 2, gt", {0}},
        {"B1 < 2", "load 0, push 2, lt", {0}},
        {"B1 >= 2", "load 0, push 2, ge", {0}},
        {"B1 <= 2", "load 0, push 2, le", {0}},
        {"B1 == 2", "load 0, push 2, eq", {0}},
        {"B1 != 2", "load 0, push 2, ne", {0}},
        {"(B1 < B2) < B3", "load 0, load 1, lt, load 2, lt", {0, 1, 2}},
        {"B1<=B2", "load 0, load 1, le", {0, 1}},
    });
}

TEST(ExpressionCompiler, UnaryMinusNegatesExactlyAndPlusIsNoOp) {
    // A minus before a lone literal is folded into the pushed constant, through parentheses too,
    // whereas any other operand is multiplied by -1. Subtracting from 0 would not do: 0 - 0 is +0,
    // while 0 * -1 keeps the negative sign. "-(2 * 3)" is not folded, as its operand is a computed
    // value, and "--B1" keeps both multiplications.
    expect_programs({
        {"-B1", "load 0, push -1, mul", {0}},
        {"--B1", "load 0, push -1, mul, push -1, mul", {0}},
        {"-2", "push -2", {}},
        {"- -2", "push 2", {}},
        {"-(2)", "push -2", {}},
        {"-0", "push -0", {}},
        {"-1e-3", "push -0.001", {}},
        {"-2 * 3", "push -2, push 3, mul", {}},
        {"B1 * -2", "load 0, push -2, mul", {0}},
        {"B1 - -B2", "load 0, load 1, push -1, mul, sub", {0, 1}},
        {"-(B1 - 3)", "load 0, push 3, sub, push -1, mul", {0}},
        {"-(2 * 3)", "push 2, push 3, mul, push -1, mul", {}},
        {"not -B1", "load 0, push -1, mul, not", {0}},
        {"+B1", "load 0", {0}},
        {"+-+2", "push -2", {}},
        {"B1 + +B2", "load 0, load 1, add", {0, 1}},
    });
}

TEST(ExpressionCompiler, FunctionsPushArgumentsInOrder) {
    // Arguments are pushed as written, so slots follow their order too: "max(B2, B1)" gives the
    // list {1, 0}. For where, the condition lies deepest, then the value if true, then the other.
    expect_programs({
        {"where(B1 > 0, B2, B3)", "load 0, push 0, gt, load 1, load 2, where", {0, 1, 2}},
        {"between(B1, 0.5, 1)", "load 0, push 0.5, push 1, between", {0}},
        {"clamp(B1 * 2, 0, 1)", "load 0, push 2, mul, push 0, push 1, clamp", {0}},
        {"min(B1, B2)", "load 0, load 1, min", {0, 1}},
        {"max(B2, B1)", "load 0, load 1, max", {1, 0}},
        {"max(min(B1, 1), -1)", "load 0, push 1, min, push -1, max", {0}},
        {"2 * min(B1, B2) + 1", "push 2, load 0, load 1, min, mul, push 1, add", {0, 1}},
        {"where(B1 > 0 or B2 > 0, 1, 0)",
         "load 0, push 0, gt, load 1, push 0, gt, or, push 1, push 0, where",
         {0, 1}},
        {"-min(B1, B2)", "load 0, load 1, min, push -1, mul", {0, 1}},
    });
}

TEST(ExpressionCompiler, KeywordsEmitLogicOpcodes) {
    // Both sides of "and" and "or" are computed before the opcode runs; there is no short circuit.
    expect_programs({
        {"not B1", "load 0, not", {0}},
        {"not not B1", "load 0, not, not", {0}},
        {"B1 > 0 and B2 < 1", "load 0, push 0, gt, load 1, push 1, lt, and", {0, 1}},
        {"B1 == 0 or not B2", "load 0, push 0, eq, load 1, not, or", {0, 1}},
    });
}

TEST(ExpressionCompiler, EmptyOrBlankExpressionIsEmptyProgram) {
    for (const std::string expression : {"", " ", " \t\n\r\v\f "}) {
        // The list starts with an entry so that clearing it would be noticed.
        std::vector<int32_t> bands = {3};
        EXPECT_TRUE(compile_expression(expression, bands).empty());
        EXPECT_EQ(bands, std::vector<int32_t>{3});
    }
}

TEST(ExpressionCompiler, BandListIsSharedAcrossExpressions) {
    std::vector<int32_t> bands;
    EXPECT_EQ(compile_to_text("B2", bands), "load 0");
    EXPECT_EQ(compile_to_text("B1 + B2", bands), "load 1, load 0, add");
    EXPECT_EQ(bands, (std::vector<int32_t>{1, 0}));
    // B4 is new and takes slot 2, B1 is found in slot 1 from the expression before, and B3 takes
    // slot 3.
    EXPECT_EQ(compile_to_text("B4 * B1 - B3", bands), "load 2, load 1, mul, load 3, sub");
    EXPECT_EQ(bands, (std::vector<int32_t>{1, 0, 3, 2}));
}

TEST(ExpressionCompiler, NamedBandsShareTheListWithNumberedOnes) {
    // Names map to zero-based indices, and nir and B4 both mean index 3, so they share slot 0.
    // Case matters: "b1" is the given name for index 5, not the numbered band B1.
    const BandNames names = {{"red", 0}, {"nir", 3}, {"b1", 5}};
    std::vector<int32_t> bands;
    const std::vector<Instruction> program =
        compile_expression("(nir - red) / (B4 + b1)", bands, names);
    EXPECT_EQ(program_text(program), "load 0, load 1, sub, load 0, load 2, add, div");
    EXPECT_EQ(bands, (std::vector<int32_t>{3, 0, 5}));
    // A name the caller did not give stays unknown.
    EXPECT_THROW(compile_expression("green", bands, names), ExpressionError);
}

TEST(BandNameObstacle, OnlyWordsThatNameNothingElse) {
    // A usable name gives a result that tests false. "B" passes because no digits follow it, and
    // "b1" because only a capital B starts a band number.
    for (const std::string name : {"red", "_x", "red_1", "B", "b1", "Band", "nir08"}) {
        EXPECT_FALSE(band_name_obstacle(name)) << name;
    }
    for (const std::string name : {"", "1red", "red-edge", "red.1", "a b", "where", "between",
                                   "clamp", "min", "max", "and", "or", "not", "B1", "B07"}) {
        EXPECT_TRUE(band_name_obstacle(name)) << name;
    }
}

TEST(ExpressionCompiler, FailureLeavesBandListUnchanged) {
    // Both expressions fail after B1 has been read, so an index added directly to the caller's
    // list would show as {4, 0}. 4294967296 is 2 to the power 32, which would wrap to 0 in 32 bits
    // instead of being refused.
    std::vector<int32_t> bands = {4};
    EXPECT_THROW(compile_expression("B1 + B2 +", bands), std::invalid_argument);
    EXPECT_THROW(compile_expression("B1 + B4294967296", bands), ExpressionRangeError);
    EXPECT_EQ(bands, std::vector<int32_t>{4});
}

namespace {

// `terms` band references nested to the right, 'B1 + (B1 + (... + B1))': the program loads all of
// them before the first addition, so it needs `terms` stack entries.
std::string right_nested_sum(int terms) {
    // Built from the inside out: three terms give "B1 + (B1 + (B1))".
    std::string expression = "B1";
    for (int i = 1; i < terms; ++i) {
        expression = "B1 + (" + expression + ")";
    }
    return expression;
}

}  // namespace

TEST(ExpressionCompiler, StackDepthIsLimitedToTheKernelStack) {
    std::vector<int32_t> bands;
    const std::vector<Instruction> deepest =
        compile_expression(right_nested_sum(kStackDepth), bands);
    EXPECT_TRUE(is_runnable(deepest, bands.size()));

    const std::string too_deep = right_nested_sum(kStackDepth + 1);
    // Columns count from 1, hence the added one. The last B is the load that needs the one entry
    // too many.
    const int last_operand_column = static_cast<int>(too_deep.find_last_of('B')) + 1;
    try {
        compile_expression(too_deep, bands);
        FAIL() << "compiled a program deeper than the stack";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Invalid expression: the expression needs more than 24 stack entries at column " +
                      std::to_string(last_operand_column));
    }
    // Functions leave their earlier arguments on the stack while the last one is evaluated.
    std::string nested_clamp = "B1";
    // Each level leaves two arguments waiting: 12 levels hold 24 entries, and the innermost B1
    // would be the 25th.
    for (int i = 0; i < 12; ++i) {
        nested_clamp = "clamp(B1, B2, " + nested_clamp + ")";
    }
    EXPECT_THROW(compile_expression(nested_clamp, bands), std::invalid_argument);
}

TEST(ExpressionCompiler, NestingIsBoundedWithoutExhaustingTheThreadStack) {
    std::vector<int32_t> bands;
    EXPECT_EQ(program_text(
                  compile_expression(std::string(100, '(') + "B1" + std::string(100, ')'), bands)),
              "load 0");
    const std::vector<Instruction> negated =
        compile_expression(std::string(100, '-') + "B1", bands);
    // One load, then a push and a multiplication for each of the 100 signs, 201 instructions in
    // all.
    EXPECT_EQ(negated.size(), 1u + 2 * 100);
    EXPECT_TRUE(is_runnable(negated, bands.size()));
    struct Case {
        std::string expression;
        int column;
    };
    // The error points at the 101st level. After "B1" the plus in column 3 is the binary one, so
    // the 101st sign stands in column 104. The 101st "not " starts at 4 * 100 + 1 = 401, and the
    // 101st "min(" has its parenthesis in column 404.
    const std::vector<Case> cases = {
        {std::string(101, '(') + "B1" + std::string(101, ')'), 101},
        {std::string(200000, '('), 101},
        {std::string(200000, '-') + "B1", 101},
        {"B1" + std::string(200000, '+') + "B1", 104},
        {[] {
             std::string text;
             for (int i = 0; i < 50000; ++i) {
                 text += "not ";
             }
             return text + "B1";
         }(),
         401},
        {[] {
             std::string text;
             for (int i = 0; i < 50000; ++i) {
                 text += "min(";
             }
             return text;
         }(),
         404},
    };
    for (const Case& c : cases) {
        try {
            compile_expression(c.expression, bands);
            // Records the failure and lets the remaining cases run. The text is cut to 20
            // characters because some expressions have hundreds of thousands.
            ADD_FAILURE() << "accepted " << c.expression.substr(0, 20);
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Invalid expression: the expression is nested too deeply at column " +
                          std::to_string(c.column))
                << c.expression.substr(0, 20);
        }
    }
}
