/*
 * Feeds malformed expressions to compile_expression and checks both the exception type and the
 * full message, column included. Each test hands a table of cases to expect_errors, which compiles
 * them one at a time with a new band list. Messages that carry a position are spelled through
 * at(), while failed number conversions are plain strings without a column. The tests share no
 * state, so a case can be added to one table without touching the others.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/expression_compiler.hpp"

using namespace gridmill::algebra;

namespace {

// ValueError and IndexError in Python.
enum class Raises { InvalidArgument, OutOfRange };

// The message is compared with what() in full, so new wording or another column in the compiler
// needs a change here too.
struct ErrorCase {
    std::string expression;
    Raises raises;
    std::string message;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        std::vector<int32_t> bands;
        // The range handler stands first because the fuzz test receives out-of-range messages
        // through ExpressionError, which makes the range type a kind of it; swapped, the general
        // handler would take both.
        try {
            compile_expression(c.expression, bands);
            ADD_FAILURE() << "compiled '" << c.expression << "'";
        } catch (const ExpressionRangeError& error) {
            EXPECT_EQ(c.raises, Raises::OutOfRange) << c.expression;
            EXPECT_EQ(std::string(error.what()), c.message) << c.expression;
        } catch (const ExpressionError& error) {
            EXPECT_EQ(c.raises, Raises::InvalidArgument) << c.expression;
            EXPECT_EQ(std::string(error.what()), c.message) << c.expression;
        }
    }
}

// Columns count from 1: at("unclosed '('", 1) gives "Invalid expression: unclosed '(' at column
// 1".
std::string at(const std::string& what, int column) {
    std::string message = "Invalid expression: ";
    message += what;
    message += " at column ";
    message += std::to_string(column);
    return message;
}

constexpr Raises kValue = Raises::InvalidArgument;
constexpr Raises kIndex = Raises::OutOfRange;

}  // namespace

// The whole token has to convert: stof alone would read 2 from '2x' and 1.5 from '0x1.8', yet both
// are refused. The range cases lie above the largest float, about 3.4028235e38; '0x1' followed by
// 32 zeros is 16^32 = 2^128, the first power of two too large for a float.
TEST(ExpressionErrors, MalformedNumbers) {
    expect_errors({
        {".", kValue, "invalid stof argument"},
        {".x", kValue, "invalid stof argument"},
        {"2.5.1", kValue, "invalid stof argument"},
        {"1e", kValue, "invalid stof argument"},
        {"1e+", kValue, "invalid stof argument"},
        {"B1 - 1e-", kValue, "invalid stof argument"},
        {"2x", kValue, "invalid stof argument"},
        {"1..2", kValue, "invalid stof argument"},
        {".e5", kValue, "invalid stof argument"},
        {"1_000", kValue, "invalid stof argument"},
        {"0x", kValue, "invalid stof argument"},
        {"0xG", kValue, "invalid stof argument"},
        {"0x1.8", kValue, "invalid stof argument"},
        {"1e39", kIndex, "stof argument out of range"},
        {"-1e39", kIndex, "stof argument out of range"},
        {"3.4028236e38", kIndex, "stof argument out of range"},
        {std::string("0x1").append(32, '0'), kIndex, "stof argument out of range"},
    });
}

// 2147483648 is 2^31, one more than an int32_t holds, so it fails in conversion before any check
// on the band number. 'B1e-3' is reported as 'B1e' because a minus ends a word, whereas the dot in
// 'B1.5' stays inside it.
TEST(ExpressionErrors, MalformedBandReferencesAndUnknownNames) {
    expect_errors({
        {"B4294967296", kIndex, "stoi argument out of range"},
        {"B2147483648", kIndex, "stoi argument out of range"},
        {"B1 + B99999999999", kIndex, "stoi argument out of range"},
        {"B0", kValue, at("no band 'B0' (bands count from B1)", 1)},
        {"B1 + B000", kValue, at("no band 'B000' (bands count from B1)", 6)},
        {"B2x", kValue, at("malformed band reference 'B2x'", 1)},
        {"B1.5", kValue, at("malformed band reference 'B1.5'", 1)},
        {"B1e-3", kValue, at("malformed band reference 'B1e'", 1)},
        {"foo", kValue, at("unknown name 'foo'", 1)},
        {"B", kValue, at("unknown name 'B'", 1)},
        {"Bx", kValue, at("unknown name 'Bx'", 1)},
        {"B1 + b1", kValue,
         at("unknown name 'b1' (band references are written with a capital 'B')", 6)},
        {"Min(B1, B2)", kValue, at("unknown name 'Min'", 1)},
        {"B1 AND B2", kValue, at("expected an operator, found 'AND'", 4)},
        {"_", kValue, at("unknown name '_'", 1)},
    });
}

// The end counts as one column past the last character, trailing spaces included: 'B1 +' has 4
// characters and fails at 5, 'B1 +   ' has 7 and fails at 8. 'not' binds more loosely than
// comparison and sign, so it cannot start their operand without parentheses.
TEST(ExpressionErrors, MissingOperandsAndOperators) {
    expect_errors({
        {"B1 +", kValue, at("expected an operand, found the end", 5)},
        {"B1 +   ", kValue, at("expected an operand, found the end", 8)},
        {"-", kValue, at("expected an operand, found the end", 2)},
        {"* B2", kValue, at("expected an operand, found '*'", 1)},
        {"B1 + * B2", kValue, at("expected an operand, found '*'", 6)},
        {"B1 B2", kValue, at("expected an operator, found 'B2'", 4)},
        {"B1 foo", kValue, at("expected an operator, found 'foo'", 4)},
        {"2 (B1)", kValue, at("expected an operator, found '('", 3)},
        {"()", kValue, at("expected an operand, found ')'", 2)},
        {"and B1", kValue, at("expected an operand, found 'and'", 1)},
        {"B1 and", kValue, at("expected an operand, found the end", 7)},
        {"B1 or or B2", kValue, at("expected an operand, found 'or'", 7)},
        {"B1 < not B2", kValue, at("expected an operand, found 'not'", 6)},
        {"-not B1", kValue, at("expected an operand, found 'not'", 2)},
        {"B1 not", kValue, at("expected an operator, found 'not'", 4)},
    });
}

// An unclosed parenthesis is reported where it opens, and in '((B1)' that is the outer one, at
// column 1. The explicit length 3 in the last case keeps the NUL byte, which a plain C string
// would drop.
TEST(ExpressionErrors, ParenthesesCommasAndStraySymbols) {
    expect_errors({
        {"(B1 + B2", kValue, at("unclosed '('", 1)},
        {"((B1)", kValue, at("unclosed '('", 1)},
        {"B1 + B2)", kValue, at("unmatched ')'", 8)},
        {")", kValue, at("expected an operand, found ')'", 1)},
        {"(B1 B2)", kValue, at("expected an operator or ')', found 'B2'", 5)},
        {"B1, B2", kValue, at("expected an operator, found ','", 3)},
        {"(B1, B2)", kValue, at("expected an operator or ')', found ','", 4)},
        {",", kValue, at("expected an operand, found ','", 1)},
        {"B1 = B2", kValue, at("unexpected '=' (equality is '==')", 4)},
        {"B1 > = B2", kValue, at("unexpected '=' (equality is '==')", 6)},
        {"B1 => B2", kValue, at("unexpected '=' (equality is '==')", 4)},
        {"! B1", kValue, at("unexpected '!' (inequality is '!=', negation is 'not')", 1)},
        {"B1 & B2", kValue, at("unexpected character '&'", 4)},
        {"B1 ** 2", kValue, at("expected an operand, found '*'", 5)},
        {"B1 + \xC3\xA9", kValue, at("unexpected byte 0xC3", 6)},
        {std::string("B1\0", 3), kValue, at("unexpected byte 0x00", 3)},
    });
}

// The column is that of the second comparison operator. In '0 <= B1 + 1 <= 2' the sum binds
// tighter, so the chain is noticed only at column 13.
TEST(ExpressionErrors, ComparisonsDoNotChain) {
    expect_errors({
        {"B1 < B2 < B3", kValue, at("chained comparison '<' (join comparisons with 'and')", 9)},
        {"B1 == B2 != 0", kValue, at("chained comparison '!=' (join comparisons with 'and')", 10)},
        {"0 <= B1 + 1 <= 2", kValue,
         at("chained comparison '<=' (join comparisons with 'and')", 13)},
    });
}

// A wrong argument count points at the function name, as in '2 * where(B1, B2)' at column 5, while
// a syntax error inside the call points at the offending token. Empty parentheses count as 0
// arguments; a comma with nothing beside it is a missing operand instead.
TEST(ExpressionErrors, FunctionCalls) {
    expect_errors({
        {"min(B1)", kValue, at("'min' takes 2 arguments, found 1", 1)},
        {"2 * where(B1, B2)", kValue, at("'where' takes 3 arguments, found 2", 5)},
        {"max(B1, B2, B3)", kValue, at("'max' takes 2 arguments, found 3", 1)},
        {"clamp()", kValue, at("'clamp' takes 3 arguments, found 0", 1)},
        {"between(B1, 0)", kValue, at("'between' takes 3 arguments, found 2", 1)},
        {"min B1", kValue, at("expected '(' after 'min', found 'B1'", 5)},
        {"max", kValue, at("expected '(' after 'max', found the end", 4)},
        {"min(B1, )", kValue, at("expected an operand, found ')'", 9)},
        {"min(, B1)", kValue, at("expected an operand, found ','", 5)},
        {"min(B1 B2)", kValue, at("expected an operator, ',' or ')', found 'B2'", 8)},
        {"min(B1, B2", kValue, at("unclosed '('", 4)},
        {"min(B1,", kValue, at("expected an operand, found the end", 8)},
    });
}
