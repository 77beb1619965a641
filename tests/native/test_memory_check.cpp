/*
 * Pins the boundary of check_fits_in_memory(required, available), which passes on equality and
 * throws one byte beyond it, and the exact text of its error.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pipeline/output_methods.hpp"

using gridmill::pipeline::check_fits_in_memory;

TEST(MemoryCheck, EqualityPasses) {
    EXPECT_NO_THROW(check_fits_in_memory(1000, 1000));
    EXPECT_NO_THROW(check_fits_in_memory(0, 0));
}

TEST(MemoryCheck, MessageReportsWholeMebibytesRoundedDown) {
    const uint64_t required = uint64_t{20000} * 20000 * 4;  // 1525.87 MiB
    // The fractions tell the roundings apart: rounding up or to nearest would print 1526 for the
    // first size, and rounding up would print 1001 for this one.
    const uint64_t available = (uint64_t{1000} << 20) + 1;
    try {
        check_fits_in_memory(required, available);
        FAIL() << "expected the memory check to fail";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "MemoryError: raster requires 1525 MB but only 1000 MB is safely available. "
                     "Use iter_begin() to stream chunks instead.");
    }
}

TEST(MemoryCheck, OneByteOverFails) {
    EXPECT_THROW(check_fits_in_memory(1001, 1000), std::runtime_error);
}
