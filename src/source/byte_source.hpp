#pragma once
// Where the stored bytes of a source's blocks come from: a local file here, an S3 object elsewhere.
// Implementations are shared read-only by every worker of an execution and read concurrently.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace gridmill::source {

// One stored block to fetch: its index in the block tables and its byte range in the source.
struct BlockRequest {
    uint64_t block_index = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    // The block's `size` stored bytes once fetched: held in `data`, or when `shared` is set, in a
    // range fetched with neighbouring blocks from its byte `shared_start` on, which is read where
    // it arrived instead of being copied.
    std::vector<uint8_t> data;
    std::shared_ptr<const std::vector<uint8_t>> shared;
    uint64_t shared_start = 0;

    std::span<const uint8_t> bytes() const {
        return shared ? std::span<const uint8_t>(shared->data() + shared_start, size)
                      : std::span<const uint8_t>(data.data(), size);
    }
};

class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // The source's name in messages, as the user gave it.
    virtual const std::string& path() const = 0;
    // Total size of the source in bytes.
    virtual uint64_t size() const = 0;
    // Reads exactly `count` bytes at `offset` into `out`. Throws std::runtime_error naming the
    // path when they cannot all be read (a range past the end included).
    virtual void read(uint64_t offset, uint64_t count, uint8_t* out) const = 0;
    // Fills every request's data with its stored bytes, or throws as `read` does. Sources that
    // pay per request merge neighbouring ranges and fetch them in parallel.
    virtual void fetch(std::span<BlockRequest> requests) const;
    // Whether fetches wait on the network: readers then fetch ahead of their decoding. No default:
    // a source that wraps another says what the wrapped one says.
    virtual bool fetches_over_network() const = 0;
};

}  // namespace gridmill::source
