#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "algebra/number_literal.hpp"

using namespace gridmill::algebra;

// The expected values are the C++ compiler's own float literals of the same text, which are
// rounded once to the nearest float32.
TEST(NumberLiteral, RoundsOnceToTheNearestFloat) {
    struct Case {
        std::string text;
        float value;
    };
    const std::vector<Case> cases = {
        {"0", 0.0f},
        {"00012", 12.0f},
        {"1e-3", 1e-3f},
        {"2.5E+2", 2.5E+2f},
        {"7e2", 7e2f},
        {".5", .5f},
        {"5.", 5.f},
        {"1.e1", 1.e1f},
        {"0.1", 0.1f},
        {"0x10", 16.0f},
        {"0XfF", 255.0f},
        {"0x1000001", 16777216.0f},          // 2^24 + 1 ties to even
        {"16777217", 16777216.0f},           // likewise in decimal
        {"16777219", 16777220.0f},           // and upward
        {"0xFFFFFFFFFF", 1099511627776.0f},  // 2^40 - 1 rounds up
        // Just above the midpoint between 1 and the next float; rounding through double first
        // lands exactly on the midpoint and then ties down to 1.
        {"1.0000000596046448", 1.0000000596046448f},
        {"3.4028235e38", FLT_MAX},
        {"1.17549435e-38", FLT_MIN},
        {"1e-45", 1e-45f},  // the smallest subnormal
        {"1e-50", 0.0f},    // too small for float32: rounds to zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::bit_cast<uint32_t>(parse_number_literal(c.text)),
                  std::bit_cast<uint32_t>(c.value))
            << c.text;
    }
}

TEST(NumberLiteral, MalformedOrTooLarge) {
    for (const std::string text : {".", ".x", "2.5.1", "1e", "1e+", "e5", "-1", "+1", " 1", "1 ",
                                   "0x", "0x1p3", "inf", "nan", "1,5", "1_0"}) {
        EXPECT_THROW(
            {
                try {
                    parse_number_literal(text);
                } catch (const std::invalid_argument& error) {
                    EXPECT_STREQ(error.what(), "invalid stof argument") << text;
                    throw;
                }
            },
            std::invalid_argument)
            << text;
    }
    for (const std::string& text :
         std::vector<std::string>{"1e39", "3.4028236e38", std::string("0x1").append(32, '0')}) {
        EXPECT_THROW(
            {
                try {
                    parse_number_literal(text);
                } catch (const std::out_of_range& error) {
                    EXPECT_STREQ(error.what(), "stof argument out of range") << text;
                    throw;
                }
            },
            std::out_of_range)
            << text;
    }
}
