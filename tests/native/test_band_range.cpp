/*
 * Checks that a list of zero-based band indices is tested against the number of bands in a source,
 * and that the error names the first index outside it as a one-based band. The first test passes
 * lists directly, the second takes its list from compiled expressions.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/band_range.hpp"
#include "algebra/expression_compiler.hpp"

using namespace gridmill::algebra;

TEST(BandRange, FirstBandOutsideTheSourceIsReportedOneBased) {
    struct Case {
        std::vector<int32_t> bands;
        int32_t band_count;
        std::optional<std::string> message;
    };
    // The first offender in list order is reported, not the largest or smallest: 0, 7, 5 names B8.
    // Index 2147483646 is the largest whose one-based number still fits in int32_t.
    const std::vector<Case> cases = {
        {{0, 1, 2}, 3, std::nullopt},
        {{2, 0}, 3, std::nullopt},
        {{}, 1, std::nullopt},
        {{4}, 3, "Band B5 not in source: it has 3 bands"},
        {{0, 1}, 1, "Band B2 not in source: it has 1 band"},
        {{0, 7, 5}, 3, "Band B8 not in source: it has 3 bands"},
        {{3}, 3, "Band B4 not in source: it has 3 bands"},
        {{2147483646}, 2, "Band B2147483647 not in source: it has 2 bands"},
        {{-1}, 2, "Band B0 not in source: it has 2 bands"},
    };
    for (const Case& c : cases) {
        if (!c.message) {
            EXPECT_NO_THROW(check_bands_in_source(c.bands, c.band_count));
            continue;
        }
        try {
            check_bands_in_source(c.bands, c.band_count);
            ADD_FAILURE() << "accepted " << *c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), *c.message);
        }
    }
}

TEST(BandRange, AppliesToTheCompiledBandList) {
    std::vector<int32_t> bands;
    compile_expression("B3 - B1", bands);
    compile_expression("B1 + B5", bands);
    EXPECT_THROW(
        {
            try {
                check_bands_in_source(bands, 3);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Band B5 not in source: it has 3 bands");
                // EXPECT_THROW checks only the type, so the message is compared here and the
                // exception passed on.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_NO_THROW(check_bands_in_source(bands, 5));
}
