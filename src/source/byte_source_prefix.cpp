/*
 * Wraps a byte source so that ranges lying wholly within a prefix held in memory are copied from
 * there, while the rest go to the wrapped source. A single read takes one way or the other; a
 * fetch is split, and its remaining requests are passed on together. The prefix is not modified
 * after construction, so concurrent readers need no lock.
 */
#include "source/byte_source_prefix.hpp"

#include <algorithm>

namespace gridmill::source {
namespace {

class PrefixedByteSource final : public ByteSource {
  public:
    PrefixedByteSource(std::shared_ptr<const ByteSource> bytes, std::vector<uint8_t> prefix)
        : bytes_(std::move(bytes)), prefix_(std::move(prefix)) {}

    const std::string& path() const override { return bytes_->path(); }
    uint64_t size() const override { return bytes_->size(); }
    bool fetches_over_network() const override { return bytes_->fetches_over_network(); }

    void read(uint64_t offset, uint64_t count, uint8_t* out) const override {
        // A range that straddles the end of the prefix is read whole from the wrapped source, not
        // stitched together.
        if (known(offset, count)) {
            std::copy_n(prefix_.begin() + std::ptrdiff_t(offset), count, out);
        } else {
            bytes_->read(offset, count, out);
        }
    }

    void fetch(std::span<BlockRequest> requests) const override {
        std::vector<BlockRequest> remote;
        std::vector<size_t> remote_index;
        for (size_t i = 0; i < requests.size(); ++i) {
            BlockRequest& request = requests[i];
            if (known(request.offset, request.size)) {
                const auto first = prefix_.begin() + std::ptrdiff_t(request.offset);
                request.shared.reset();
                request.data.assign(first, first + std::ptrdiff_t(request.size));
            } else {
                remote_index.push_back(i);
                // Moved, not copied, so the request's buffer travels with it; remote_index
                // remembers the slot it came from.
                remote.push_back(std::move(request));
            }
        }
        if (remote.empty()) {
            return;
        }
        // One call for all that is left, so the wrapped source can still merge neighbouring
        // ranges.
        bytes_->fetch(remote);
        for (size_t k = 0; k < remote.size(); ++k) {
            requests[remote_index[k]] = std::move(remote[k]);
        }
    }

  private:
    bool known(uint64_t offset, uint64_t count) const {
        // Subtracting after the first test avoids the overflow that offset + count could have.
        // With a prefix of 100 bytes, offset 90 and count 10 fit, count 11 does not.
        return offset <= prefix_.size() && count <= prefix_.size() - offset;
    }

    std::shared_ptr<const ByteSource> bytes_;
    std::vector<uint8_t> prefix_;
};

}  // namespace

std::shared_ptr<const ByteSource> with_known_prefix(std::shared_ptr<const ByteSource> bytes,
                                                    std::vector<uint8_t> prefix) {
    return std::make_shared<PrefixedByteSource>(std::move(bytes), std::move(prefix));
}

}  // namespace gridmill::source
