#include "runtime/parallel_copy.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace gridmill::runtime {
namespace {

constexpr uint64_t kPiece = 2 * 1024 * 1024;
constexpr uint64_t kSmallestParallelCopy = 32 * 1024 * 1024;

}  // namespace

void copy_in_parallel(void* destination, const void* source, uint64_t bytes, int32_t threads) {
    auto* to = static_cast<std::byte*>(destination);
    const auto* from = static_cast<const std::byte*>(source);
    if (bytes == 0) {
        return;  // an empty buffer may have no address, which memcpy must not be given
    }
    if (threads <= 1 || bytes < kSmallestParallelCopy) {
        std::memcpy(to, from, bytes);
        return;
    }
    // Runs of whole pieces: at most one huge page at each boundary is faulted from two threads.
    const uint64_t pieces = (bytes + kPiece - 1) / kPiece;
    const uint64_t share = (pieces + uint64_t(threads) - 1) / uint64_t(threads) * kPiece;
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(threads));  // pushing a started thread must not throw
    uint64_t begin = share;            // the calling thread copies [0, share) itself
    for (; begin < bytes; begin += share) {
        const uint64_t length = std::min(share, bytes - begin);
        try {
            helpers.emplace_back([=] { std::memcpy(to + begin, from + begin, length); });
        } catch (...) {
            break;  // no thread (or no memory for one): the rest is copied here
        }
    }
    std::memcpy(to, from, std::min(share, bytes));
    if (begin < bytes) {
        std::memcpy(to + begin, from + begin, bytes - begin);
    }
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

}  // namespace gridmill::runtime
