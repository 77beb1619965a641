/*
 * Fetches byte ranges of one object in parallel on the calling thread, with a libcurl multi handle
 * driving the transfers. Ranges wait in a queue with a due time; an idle easy handle takes a due
 * one as an attempt, which is signed and set up, then filled by the receive callbacks while the
 * transfer runs. A finished attempt is judged and becomes a response, a new entry in the queue or
 * an exception. The attempt is shared between the loop and libcurl, so it must keep its address
 * until its handle has left the multi handle.
 */
#include "s3/s3_range_get.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <random>
#include <stdexcept>

#include "s3/s3_error.hpp"
#include "s3/s3_response_fields.hpp"
#include "s3/s3_retry_policy.hpp"
#include "s3/sign_s3_request.hpp"
#include "source/read_cancellation.hpp"
#include "source/source_errors.hpp"

namespace gridmill::s3 {

namespace {

using Clock = std::chrono::steady_clock;

// Enough of an error document to find its code; the rest is dropped.
constexpr size_t error_body_limit = 64 * 1024;
// Below this many bytes per second for the low-speed time, a transfer is abandoned.
constexpr long low_speed_limit = 1024;
// libcurl's receive buffer: ranges run to megabytes, and its default 16 KiB costs a system call
// and a callback per 16 KiB.
constexpr long receive_buffer_bytes = 512 * 1024;
// Longest wait for socket activity before looking at due retries again.
constexpr int poll_interval_ms = 100;

// One try of one range: the request's headers and everything the answer brought.
struct Attempt {
    // Index into the caller's ranges and into the responses, which keeps results in order however
    // the transfers finish.
    size_t range = 0;
    // Counts from 1 and is carried into the next try of the same range.
    int number = 1;
    ByteRange bytes_wanted;
    // Borrowed from the session, which uses it again for later attempts.
    CURL* easy = nullptr;
    // libcurl keeps a pointer to this list and does not copy it, so it has to live as long as the
    // transfer.
    CurlList headers;
    std::array<char, CURL_ERROR_SIZE> error{};
    // Stays 0 until the first body bytes arrive, and so for an answer without a body.
    long status = 0;
    std::optional<ContentRange> content_range;
    std::string etag;
    // 206: the body; 200: the part of the object inside the range; otherwise the error document.
    std::vector<uint8_t> body;
    uint64_t position = 0;        // 200: absolute offset of the next body byte
    bool overlong = false;        // 206: more bytes than the range holds
    bool range_complete = false;  // 200: reading stopped once past the range
};

// A retry is a proposal: the loop turns it into a failure once the attempts are used up.
enum class Verdict { done, retry, fail };

struct Outcome {
    Verdict verdict = Verdict::done;
    std::string detail;  // why it failed: "HTTP ..." or libcurl's text
    long status = 0;     // the HTTP status that decided a failure; 0 when none did
};

// libcurl calls this with one complete header line, not null-terminated, hence the view with a
// length. Returning anything but the full length would abort the transfer.
size_t receive_header(char* data, size_t size, size_t count, void* user) {
    Attempt& attempt = *static_cast<Attempt*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer (after an interim one): forget the fields of the last.
        attempt.content_range.reset();
        attempt.etag.clear();
    }
    if (const std::optional<HeaderField> field = parse_header_field(line)) {
        if (field->name == "content-range") {
            // A malformed value leaves nullopt, which judge refuses for a 206.
            attempt.content_range = parse_content_range(field->value);
        } else if (field->name == "etag") {
            // Copied, because the value is a view into libcurl's buffer, which is valid during
            // this call alone.
            attempt.etag = field->value;
        }
    }
    return size * count;
}

// Returning less than the chunk's length makes libcurl end the transfer with CURLE_WRITE_ERROR.
// Both deliberate stops set a flag first, so that judge can tell them apart from each other and
// from a real error.
size_t receive_body(char* data, size_t size, size_t count, void* user) {
    Attempt& attempt = *static_cast<Attempt*>(user);
    const size_t length = size * count;
    if (attempt.status == 0) {
        curl_easy_getinfo(attempt.easy, CURLINFO_RESPONSE_CODE, &attempt.status);
    }
    const ByteRange wanted = attempt.bytes_wanted;
    if ((attempt.status == 206 || attempt.status == 200) && attempt.body.empty()) {
        attempt.body.reserve(wanted.end - wanted.start);  // no reallocation for whole ranges
    }
    if (attempt.status == 206) {
        // For a range of 100 bytes with 90 held, a chunk of 10 fits and one of 11 ends the
        // transfer, so a server cannot make the body outgrow the range.
        if (attempt.body.size() + length > wanted.end - wanted.start) {
            attempt.overlong = true;
            return 0;
        }
        attempt.body.insert(attempt.body.end(), data, data + length);
    } else if (attempt.status == 200) {
        // Range [100, 200) in chunks of 80: [0, 80) gives nothing, [80, 160) gives its last 60
        // bytes, [160, 240) gives its first 40 and ends the transfer with 100 bytes held.
        const uint64_t from = attempt.position;
        attempt.position += length;
        const uint64_t first = std::max(from, wanted.start);
        const uint64_t last = std::min(attempt.position, wanted.end);
        if (first < last) {
            attempt.body.insert(attempt.body.end(), data + (first - from), data + (last - from));
        }
        if (attempt.position >= wanted.end) {
            // The rest of the object is not needed: ending the transfer here saves reading it.
            attempt.range_complete = true;
            return 0;
        }
    } else {
        // The inner min keeps the unsigned subtraction from wrapping. Past the limit nothing is
        // kept, but the full length is still returned, so the transfer ends normally and is judged
        // by its status.
        const size_t kept =
            std::min(length, error_body_limit - std::min(error_body_limit, attempt.body.size()));
        attempt.body.insert(attempt.body.end(), data, data + kept);
    }
    return length;
}

// Leaves the whole call at once, past the retry logic: another attempt would not bring back the
// expected version.
[[noreturn]] void throw_source_changed(const S3ReadTarget& target) {
    throw source::SourceChangedError(target.path);
}

std::string failure_message(const S3ReadTarget& target, const Attempt& attempt,
                            const std::string& detail) {
    std::string message = "S3 read failed: s3://" + target.location.bucket + "/" +
                          target.location.key + " bytes " +
                          std::to_string(attempt.bytes_wanted.start) + "-" +
                          std::to_string(attempt.bytes_wanted.end - 1) + ": " + detail;
    if (target.location.unsupported_credentials_configured) {
        message +=
            " (AWS_ROLE_ARN and AWS_WEB_IDENTITY_TOKEN_FILE are not read: set AWS_ACCESS_KEY_ID "
            "or use a shared credentials file)";
    }
    return message;
}

void prepare(CURL* easy, Attempt& attempt, const S3ReadTarget& target) {
    // An HTTP range names its last byte, so [100, 200) is sent as bytes=100-199. An empty range
    // has no such form: callers must ask for at least one byte.
    std::vector<HttpHeader> headers{
        {"Range", "bytes=" + std::to_string(attempt.bytes_wanted.start) + "-" +
                      std::to_string(attempt.bytes_wanted.end - 1)}};
    // If the object now has another ETag, the server answers 412, which judge reports as a changed
    // source.
    if (!target.etag.empty()) {
        headers.push_back({"If-Match", target.etag});
    }
    // Signed afresh for every attempt: a retry may come after the signature's validity.
    const S3Request request =
        sign_s3_get(target.location, headers,
                    std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    for (const HttpHeader& header : request.headers) {
        curl_slist* list =
            curl_slist_append(attempt.headers.get(), (header.name + ": " + header.value).c_str());
        // A failed append leaves the old list intact and still owned by the attempt, which frees
        // it during the throw.
        if (list == nullptr) {
            throw std::bad_alloc();
        }
        // Appending returns the same head once the list has one: ownership stays in one place.
        static_cast<void>(attempt.headers.release());
        attempt.headers.reset(list);
    }

    attempt.easy = easy;
    // The handle may still point at the headers and buffers of an earlier attempt that is gone;
    // the reset drops those options but keeps live connections.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // libcurl would otherwise remove "/./" and "/../" from a key and ask for another path than the
    // one signed.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, attempt.headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receive_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &attempt);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &attempt);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, attempt.error.data());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, target.settings.connect_timeout_seconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, low_speed_limit);
    // Ends a stalled transfer with CURLE_OPERATION_TIMEDOUT, which is retried. No limit is set on
    // the total time, so a large range on a slow but steady link can finish.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, target.settings.low_speed_time_seconds);
    if (!target.settings.ca_bundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, target.settings.ca_bundle.c_str());
    }
}

// The object's size as a 200 answer gives it, when it does.
std::optional<uint64_t> whole_object_size(const Attempt& attempt, CURLcode result) {
    curl_off_t length = -1;
    curl_easy_getinfo(attempt.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
        return uint64_t(length);
    }
    // Without a Content-Length the bytes counted are the object's size only if the body was read
    // to its end; after an early stop the size stays unknown.
    if (result == CURLE_OK) {
        return attempt.position;
    }
    return std::nullopt;
}

// Judges a finished attempt; fills `response` when it brought the range.
Outcome judge(Attempt& attempt, CURLcode result, const S3ReadTarget& target,
              RangeResponse& response) {
    // Has to come before the check of the result, which is CURLE_WRITE_ERROR here too and would
    // give libcurl's general text instead.
    if (attempt.overlong) {
        return {Verdict::fail, "HTTP 206 body longer than the range"};
    }
    // A write error is a success when receive_body caused it after collecting the whole range.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && attempt.range_complete)) {
        // libcurl may leave the buffer empty; its general text for the result then serves.
        const std::string text =
            attempt.error[0] != '\0' ? attempt.error.data() : curl_easy_strerror(result);
        return {retryable_curl_result(result) ? Verdict::retry : Verdict::fail, text};
    }
    long status = attempt.status;
    if (status == 0) {
        curl_easy_getinfo(attempt.easy, CURLINFO_RESPONSE_CODE, &status);
    }
    if (status == 412) {
        throw_source_changed(target);
    }
    // Redirects are not followed, so a 3xx lands here as well and fails without a retry.
    if (status != 200 && status != 206) {
        const std::string text(attempt.body.begin(), attempt.body.end());
        const std::string code = s3_error_code(text);
        return {retryable_http_status(status) ? Verdict::retry : Verdict::fail,
                "HTTP " + std::to_string(status) + (code.empty() ? "" : " " + code), status};
    }

    const ByteRange wanted = attempt.bytes_wanted;
    std::optional<uint64_t> size;
    if (status == 206) {
        // The last byte is not compared, as it comes earlier when the object ends inside the
        // range; the length check below covers that.
        if (!attempt.content_range || attempt.content_range->first != wanted.start) {
            return {Verdict::fail, "HTTP 206 for another range than the one requested"};
        }
        // A total of "*" arrives as 0 and leaves the size unset, which fails the attempt below.
        if (attempt.content_range->total != 0) {
            size = attempt.content_range->total;
        }
    } else {
        size = whole_object_size(attempt, result);
    }
    if (!size) {
        return {Verdict::fail, "HTTP " + std::to_string(status) + " without the object's size"};
    }
    // Catches a changed object even when the server ignored If-Match. ETags are compared when both
    // sides have one.
    if ((target.size && *size != *target.size) ||
        (!target.etag.empty() && !attempt.etag.empty() && attempt.etag != target.etag)) {
        throw_source_changed(target);
    }
    // Both ends are cut to the object: with 150 bytes, [100, 200) expects 50 bytes and [200, 300)
    // expects none.
    const uint64_t expected = std::min(wanted.end, *size) - std::min(wanted.start, *size);
    if (attempt.body.size() != expected) {
        return {Verdict::retry, "HTTP " + std::to_string(status) + " body of " +
                                    std::to_string(attempt.body.size()) + " bytes instead of " +
                                    std::to_string(expected)};
    }
    // The response is written after all checks have passed, so a failed attempt leaves nothing
    // behind in it.
    response.bytes = std::move(attempt.body);
    response.object_size = *size;
    response.etag = attempt.etag;
    return {Verdict::done, ""};
}

// Keeps the multi handle free of this call's transfers whatever way the call ends, so the session
// serves the next call.
struct ActiveTransfers {
    CURLM* multi;
    std::vector<std::unique_ptr<Attempt>> slots;  // one per easy handle; null when idle

    // Runs before `slots` is destroyed, so libcurl lets go of each handle while the attempt it
    // points to still exists.
    ~ActiveTransfers() {
        for (const std::unique_ptr<Attempt>& attempt : slots) {
            if (attempt) {
                curl_multi_remove_handle(multi, attempt->easy);
            }
        }
    }
};

// A range without a handle: a first try, due at once, or a retry, due after its pause. The steady
// clock keeps pauses unaffected by changes of the system time.
struct Waiting {
    size_t range = 0;
    int attempt = 1;
    Clock::time_point due;
};

}  // namespace

// `remaining` counts ranges without an accepted response, not running transfers, so a range
// waiting for its retry keeps the loop going. No ranges give an empty result without any request.
// The session must hold at least one easy handle, or nothing could start.
std::vector<RangeResponse> get_s3_ranges(CurlSession& session, const S3ReadTarget& target,
                                         std::span<const ByteRange> ranges) {
    std::vector<RangeResponse> responses(ranges.size());
    std::deque<Waiting> waiting;
    for (size_t i = 0; i < ranges.size(); ++i) {
        waiting.push_back({i, 1, Clock::now()});
    }
    CURLM* multi = session.multi.get();
    // Slot i belongs to session.transfers[i] throughout the call.
    ActiveTransfers active{multi, std::vector<std::unique_ptr<Attempt>>(session.transfers.size())};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    size_t remaining = ranges.size();
    while (remaining > 0) {
        const Clock::time_point now = Clock::now();
        for (size_t slot = 0; slot < active.slots.size(); ++slot) {
            if (active.slots[slot]) {
                continue;
            }
            const auto due = std::find_if(waiting.begin(), waiting.end(),
                                          [&](const Waiting& entry) { return entry.due <= now; });
            // `now` is fixed for this round, so if nothing is due for this slot, nothing is for
            // the later ones.
            if (due == waiting.end()) {
                break;
            }
            auto attempt = std::make_unique<Attempt>();
            attempt->range = due->range;
            attempt->number = due->attempt;
            attempt->bytes_wanted = ranges[due->range];
            // Erasing invalidates `due`, so its fields are copied out first.
            waiting.erase(due);
            CURL* easy = session.transfers[slot].get();
            prepare(easy, *attempt, target);
            if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                throw std::bad_alloc();
            }
            // Filled last: if a step above throws, the slot is still null and the destructor does
            // not touch a handle that was never added. Moving the pointer leaves the attempt at
            // its address.
            active.slots[slot] = std::move(attempt);
        }

        int running = 0;
        // The receive callbacks run inside this call, on this thread, so attempts need no locking.
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            const auto slot = std::find_if(active.slots.begin(), active.slots.end(),
                                           [&](const std::unique_ptr<Attempt>& a) {
                                               return a && a->easy == message->easy_handle;
                                           });
            // Read before the handle is removed, because removal invalidates the message.
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi, message->easy_handle);
            // Frees the slot for the next round, while the attempt itself lives on to the end of
            // this iteration for judge and the failure message.
            const std::unique_ptr<Attempt> attempt = std::move(*slot);
            const Outcome outcome = judge(*attempt, result, target, responses[attempt->range]);
            if (outcome.verdict == Verdict::done) {
                --remaining;
            } else if (outcome.verdict == Verdict::retry && attempt->number < s3_max_attempts) {
                // Attempts 1 to 3 can come back here; a failed fourth throws. The pause is spent
                // in the queue and holds no handle.
                waiting.push_back(
                    {attempt->range, attempt->number + 1,
                     Clock::now() + retry_delay(attempt->number, unit(session.random))});
            } else {
                // One range that gives up ends the call for all of them, and the responses already
                // gathered are dropped.
                throw S3Error(failure_message(target, *attempt, outcome.detail), outcome.status);
            }
        }
        if (remaining == 0) {
            break;
        }
        int wait_ms = poll_interval_ms;
        // A retry due in 30 ms shortens the wait from 100 ms to 30, while one due in 400 ms leaves
        // it at 100. Rounding up avoids waking just before the entry is due.
        for (const Waiting& entry : waiting) {
            const auto until =
                std::chrono::ceil<std::chrono::milliseconds>(entry.due - Clock::now());
            wait_ms = std::clamp(int(until.count()), 0, wait_ms);
        }
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
        // A stalled server must not hold a stopping execution for its timeouts.
        if (source::read_cancelled()) {
            throw source::ReadCancelled();
        }
    }
    return responses;
}

}  // namespace gridmill::s3
