/*
 * Checks how tokenize_expression splits text into kinds, texts and columns, and which characters
 * it refuses. Successful results are flattened by token_list into one string, so a whole token
 * sequence is compared at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algebra/expression_tokenizer.hpp"

using namespace gridmill::algebra;

namespace {

// "W:B1@1 O:-@4": kind letter, text and column of each token.
std::string token_list(const std::string& expression) {
    std::string text;
    for (const Token& token : tokenize_expression(expression)) {
        // Indexed by the numeric value of the token kind, so the letters must follow the order of
        // that enum.
        static const char kinds[] = {'N', 'W', 'O', '(', ')', ','};
        text += text.empty() ? "" : " ";
        text += std::string(1, kinds[static_cast<int>(token.kind)]) + ":" + token.text + "@" +
                std::to_string(token.column);
    }
    return text;
}

}  // namespace

// Tabs and line breaks advance the column by one like any other character. In '0x1e-3' the e is a
// hexadecimal digit, so the minus is an operator, whereas '1e-3' is a single number. Malformed
// '2.5.1' and 'B2x' stay whole, which leaves their rejection to the compiler.
TEST(ExpressionTokenizer, KindsTextsAndColumns) {
    struct Case {
        std::string expression;
        std::string tokens;
    };
    const std::vector<Case> cases = {
        {"(B1 - B2) / B3", "(:(@1 W:B1@2 O:-@5 W:B2@7 ):)@9 O:/@11 W:B3@13"},
        {"\tB1\n*\r2", "W:B1@2 O:*@5 N:2@7"},
        {"B1>=2<=3==4!=5>6<7",
         "W:B1@1 O:>=@3 N:2@5 O:<=@6 N:3@8 O:==@9 N:4@11 O:!=@12 N:5@14 "
         "O:>@15 N:6@16 O:<@17 N:7@18"},
        {"1e-3-B1", "N:1e-3@1 O:-@5 W:B1@6"},
        {"2.5E+2+.5", "N:2.5E+2@1 O:+@7 N:.5@8"},
        {"0x1e-3", "N:0x1e@1 O:-@5 N:3@6"},
        {"2.5.1 B1.5 B2x", "N:2.5.1@1 W:B1.5@7 W:B2x@12"},
        {"where(_a,b_1)", "W:where@1 (:(@6 W:_a@7 ,:,@9 W:b_1@10 ):)@13"},
        {"not-B1", "W:not@1 O:-@4 W:B1@5"},
        {"", ""},
        {" \t\n\v\f\r", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(token_list(c.expression), c.tokens) << c.expression;
    }
}

TEST(ExpressionTokenizer, RejectsCharactersThatStartNoToken) {
    struct Case {
        std::string expression;
        std::string message;
    };
    // Printable characters are quoted in the message; others, such as DEL (0x7F), appear as a
    // hexadecimal byte value.
    const std::vector<Case> cases = {
        {"B1 = 2", "Invalid expression: unexpected '=' (equality is '==') at column 4"},
        {"!B1",
         "Invalid expression: unexpected '!' (inequality is '!=', negation is 'not') at "
         "column 1"},
        {"B1 % 2", "Invalid expression: unexpected character '%' at column 4"},
        {"B1\x7F", "Invalid expression: unexpected byte 0x7F at column 3"},
        {"\xFF", "Invalid expression: unexpected byte 0xFF at column 1"},
    };
    for (const Case& c : cases) {
        try {
            tokenize_expression(c.expression);
            ADD_FAILURE() << "accepted " << c.expression;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}
