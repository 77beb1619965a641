#pragma once
// Helpers shared by the block decoder's tests.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "source/decode_block.hpp"

namespace gridmill::source::testing {

// The message of the BlockDecodeError that `call` throws; a failure when it throws nothing or
// anything else.
inline std::string block_error(const std::function<void()>& call) {
    try {
        call();
    } catch (const BlockDecodeError& error) {
        return error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a BlockDecodeError: " << error.what();
        return {};
    }
    ADD_FAILURE() << "no BlockDecodeError";
    return {};
}

// Bytes that compress somewhat: short runs of a few values between random stretches.
inline std::vector<uint8_t> sample_bytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = (i / 64) % 2 == 0 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i % 5);
    }
    return bytes;
}

}  // namespace gridmill::source::testing
