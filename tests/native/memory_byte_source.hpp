#pragma once
// A byte source over bytes held in memory, for tests of what reads through byte sources. It counts
// its reads, so that a test can check how many a parser needs.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "source/byte_source.hpp"

namespace gridmill::source {

class MemoryByteSource : public ByteSource {
  public:
    // `over_network`: what the source says of its fetches, as a remote object's would.
    MemoryByteSource(std::string path, std::vector<uint8_t> bytes, bool over_network = false)
        : path_(std::move(path)), bytes_(std::move(bytes)), over_network_(over_network) {}

    const std::string& path() const override { return path_; }
    uint64_t size() const override { return bytes_.size(); }
    bool fetches_over_network() const override { return over_network_; }

    void read(uint64_t offset, uint64_t count, uint8_t* out) const override {
        ++reads_;
        if (offset > bytes_.size() || count > bytes_.size() - offset) {
            throw std::runtime_error("Read past the end of " + path_);
        }
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
    }

    uint64_t reads() const { return reads_; }

  private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    bool over_network_;
    mutable std::atomic<uint64_t> reads_{0};
};

}  // namespace gridmill::source
