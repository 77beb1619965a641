/*
 * Serves an S3 object through ranged GETs, either one range for read or merged ranges for fetch,
 * whose requests then share the received buffers. A caller first gets the object's size and ETag
 * from read_s3_object_head and passes them to open_s3_byte_source, which stores them in the
 * target. After construction only the session map changes, under its mutex, so several threads can
 * use one source, each with its own CurlSession.
 */
#include "s3/s3_byte_source.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "s3/byte_range_groups.hpp"
#include "s3/curl_session.hpp"
#include "s3/s3_error.hpp"
#include "s3/s3_range_get.hpp"

namespace gridmill::s3 {

namespace {

// Transfers one thread runs at the same time.
constexpr size_t transfers_per_thread = 4;

class S3ByteSource final : public source::ByteSource {
  public:
    explicit S3ByteSource(S3ReadTarget target) : target_(std::move(target)) {}

    const std::string& path() const override { return target_.path; }
    // Dereferenced without a test, so a target given to this class must carry a size;
    // open_s3_byte_source fills it from the head.
    uint64_t size() const override { return *target_.size; }

    void read(uint64_t offset, uint64_t count, uint8_t* out) const override {
        if (count == 0) {
            return;
        }
        check_within_object(offset, count);
        const ByteRange range{offset, offset + count};
        const std::vector<RangeResponse> responses =
            get_s3_ranges(session(), target_, std::span(&range, 1));
        std::copy(responses[0].bytes.begin(), responses[0].bytes.end(), out);
    }

    void fetch(std::span<source::BlockRequest> requests) const override {
        // Every range is checked before the first transfer, so one bad request fails the whole
        // fetch without any network traffic. Results left from an earlier fetch are dropped on the
        // way.
        for (source::BlockRequest& request : requests) {
            check_within_object(request.offset, request.size);
            // An empty request is in no group and stays so.
            request.data.clear();
            request.shared.reset();
        }
        const std::vector<RangeGroup> groups = group_byte_ranges(requests);
        if (groups.empty()) {
            return;
        }
        // Ranges, groups and responses run in parallel: index g means the same range in all three.
        std::vector<ByteRange> ranges;
        for (const RangeGroup& group : groups) {
            ranges.push_back({group.start, group.end});
        }
        std::vector<RangeResponse> responses = get_s3_ranges(session(), target_, ranges);
        for (size_t g = 0; g < groups.size(); ++g) {
            // The members read their bytes where the range arrived: no copy.
            const auto bytes =
                std::make_shared<const std::vector<uint8_t>>(std::move(responses[g].bytes));
            for (const size_t member : groups[g].members) {
                source::BlockRequest& request = requests[member];
                request.shared = bytes;
                // Counted from the start of the group: a request at offset 1300 in a group
                // starting at 1000 begins at byte 300.
                request.shared_start = request.offset - groups[g].start;
            }
        }
    }

    bool fetches_over_network() const override { return true; }

  private:
    void check_within_object(uint64_t offset, uint64_t count) const {
        // Subtracts instead of adding, because offset + count could wrap around; the first test
        // keeps the subtraction from going below zero. In a 100-byte object, offset 90 allows a
        // count of 10 but not 11.
        if (offset > size() || count > size() - offset) {
            throw S3Error("S3 read failed: s3://" + target_.location.bucket + "/" +
                          target_.location.key + " bytes " + std::to_string(offset) + "-" +
                          std::to_string(offset + count - 1) + ": past the end of the object (" +
                          std::to_string(size()) + " bytes)");
        }
    }

    // The calling thread's handles, made on its first call: workers share the source, never a
    // handle.
    CurlSession& session() const {
        // The lock covers the lookup and creation, not the transfers made with the session. The
        // returned reference outlives it because inserting into a map moves no other entry. If
        // creation throws, the entry stays null and the thread's next call tries again.
        const std::lock_guard lock(mutex_);
        std::unique_ptr<CurlSession>& session = sessions_[std::this_thread::get_id()];
        if (!session) {
            session = make_curl_session(transfers_per_thread);
        }
        return *session;
    }

    S3ReadTarget target_;
    mutable std::mutex mutex_;
    mutable std::map<std::thread::id, std::unique_ptr<CurlSession>> sessions_;
};

}  // namespace

S3ObjectHead read_s3_object_head(const std::string& path, const S3Location& location,
                                 const S3TransferSettings& settings, uint64_t count) {
    // Size and ETag are still unknown here; this request is what finds them.
    const S3ReadTarget target{path, location, settings, "", std::nullopt};
    const std::unique_ptr<CurlSession> session = make_curl_session(1);
    // Asks for at least one byte, since a count of 0 would make an empty range; the resize below
    // drops that byte again.
    const ByteRange range{0, std::max<uint64_t>(count, 1)};
    std::vector<RangeResponse> responses = get_s3_ranges(*session, target, std::span(&range, 1));
    RangeResponse& response = responses[0];
    // Taking the smaller size keeps resize from padding with zeros: a 300-byte object read with a
    // count of 1000 stays at 300 bytes.
    response.bytes.resize(std::min<uint64_t>(response.bytes.size(), count));
    return {response.object_size, response.etag, std::move(response.bytes)};
}

std::shared_ptr<const source::ByteSource> open_s3_byte_source(const std::string& path,
                                                              const S3Location& location,
                                                              const S3TransferSettings& settings,
                                                              const S3ObjectHead& head) {
    return std::make_shared<S3ByteSource>(
        S3ReadTarget{path, location, settings, head.etag, head.size});
}

}  // namespace gridmill::s3
