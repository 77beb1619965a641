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
    MemoryByteSource(std::string path, std::vector<uint8_t> bytes)
        : path_(std::move(path)), bytes_(std::move(bytes)) {}

    const std::string& path() const override { return path_; }
    uint64_t size() const override { return bytes_.size(); }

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
    mutable std::atomic<uint64_t> reads_{0};
};

}  // namespace gridmill::source
