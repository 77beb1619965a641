/*
 * Wraps a byte source so that small reads are answered from memory once their bytes have been
 * read. A read over the size limit goes straight to the wrapped source; a smaller one is looked up
 * first, and on a miss is read, copied out and kept. The map, the queue of offsets and the byte
 * total change together under one mutex, which is not held while the wrapped source is read.
 */
#include "source/remembered_reads.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace gridmill::source {
namespace {

class RememberedReads final : public ByteSource {
  public:
    RememberedReads(std::shared_ptr<const ByteSource> bytes, uint64_t max_read, uint64_t capacity)
        : bytes_(std::move(bytes)), max_read_(max_read), capacity_(capacity) {}

    const std::string& path() const override { return bytes_->path(); }
    uint64_t size() const override { return bytes_->size(); }
    bool fetches_over_network() const override { return bytes_->fetches_over_network(); }

    void read(uint64_t offset, uint64_t count, uint8_t* out) const override {
        if (count > max_read_) {
            bytes_->read(offset, count, out);
            return;
        }
        if (serve_kept(offset, count, out)) {
            return;
        }
        // Two threads missing on the same range both read it. If the source throws, nothing is
        // kept and `out` is untouched.
        std::vector<uint8_t> read(count);
        bytes_->read(offset, count, read.data());
        std::copy(read.begin(), read.end(), out);
        keep(offset, std::move(read));
    }

    void fetch(std::span<BlockRequest> requests) const override { bytes_->fetch(requests); }

  private:
    bool serve_kept(uint64_t offset, uint64_t count, uint8_t* out) const {
        std::lock_guard held(lock_);
        // The nearest kept read starting at or before `offset`: with reads kept at 0 and 4096, a
        // read at 4100 steps back to 4096.
        auto after = kept_.upper_bound(offset);
        if (after == kept_.begin()) {
            return false;
        }
        const auto& [start, stored] = *std::prev(after);
        if (offset + count > start + stored.size()) {
            return false;
        }
        std::copy_n(stored.begin() + ptrdiff_t(offset - start), count, out);
        return true;
    }

    void keep(uint64_t offset, std::vector<uint8_t> read) const {
        std::lock_guard held(lock_);
        // One entry per offset, so that `order_` and `held_` count it once.
        if (kept_.contains(offset)) {
            return;
        }
        held_ += read.size();
        kept_.emplace(offset, std::move(read));
        order_.push_back(offset);
        // A read larger than `capacity_` evicts everything, itself included; the loop then ends
        // with `held_` at 0.
        while (held_ > capacity_) {
            const auto oldest = kept_.find(order_.front());
            held_ -= oldest->second.size();
            kept_.erase(oldest);
            order_.pop_front();
        }
    }

    std::shared_ptr<const ByteSource> bytes_;
    uint64_t max_read_;
    uint64_t capacity_;
    mutable std::mutex lock_;
    mutable std::map<uint64_t, std::vector<uint8_t>> kept_;  // by offset
    mutable std::deque<uint64_t> order_;                     // offsets, oldest first
    mutable uint64_t held_ = 0;
};

}  // namespace

std::shared_ptr<const ByteSource> with_remembered_reads(std::shared_ptr<const ByteSource> bytes,
                                                        uint64_t max_read, uint64_t capacity) {
    return std::make_shared<RememberedReads>(std::move(bytes), max_read, capacity);
}

}  // namespace gridmill::source
