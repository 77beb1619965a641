/*
 * Sends one S3 object request with libcurl and repeats it until it succeeds, fails for good or
 * runs out of attempts. The body is hashed once; each attempt then gets a new Exchange, newly
 * signed headers and a reset easy handle, and is driven through the session's multi handle. The
 * callbacks feed the body from the Exchange and collect the ETag and answer text in it. Waits on
 * the network and between attempts are cut into short steps, so a stopped execution soon ends the
 * call with source::ReadCancelled.
 */
#include "s3/s3_object_request.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <string_view>
#include <thread>

#include "s3/s3_error.hpp"
#include "s3/s3_response_fields.hpp"
#include "s3/s3_retry_policy.hpp"
#include "s3/sha256_hmac.hpp"
#include "source/read_cancellation.hpp"

namespace gridmill::s3 {

namespace {

// Answers to object requests are short XML documents; anything longer is cut.
constexpr size_t answer_body_limit = 1 << 20;
// Below this many bytes per second for the low-speed time, a transfer is abandoned.
constexpr long low_speed_limit = 1024;
// Longest wait before asking whether the execution has stopped.
constexpr auto poll_interval = std::chrono::milliseconds(100);

// One attempt: the body being sent and what the answer brought.
struct Exchange {
    // A view, not a copy: the caller's bytes must stay alive and unchanged until the last attempt
    // is over.
    std::span<const uint8_t> body;
    // Offset of the next chunk to hand out. It starts at 0 in each attempt's Exchange, so a retry
    // sends the whole body again.
    size_t sent = 0;
    // libcurl keeps only a pointer to this list, so it has to live until the transfer ends.
    CurlList headers;
    std::array<char, CURL_ERROR_SIZE> error{};
    std::string etag;
    std::string answer;
};

// With 10 bytes left and room for 16 it copies 10; a further call would return 0, which libcurl
// reads as the end of the body.
size_t send_body(char* buffer, size_t size, size_t count, void* user) {
    Exchange& exchange = *static_cast<Exchange*>(user);
    const size_t length = std::min(size * count, exchange.body.size() - exchange.sent);
    if (length > 0) {
        std::memcpy(buffer, exchange.body.data() + exchange.sent, length);
    }
    exchange.sent += length;
    return length;
}

// libcurl passes one complete header line per call, status lines included, and treats a return
// other than the full length as an error.
size_t receive_header(char* data, size_t size, size_t count, void* user) {
    Exchange& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        exchange.etag.clear();  // a new answer after an interim one
    }
    if (const std::optional<HeaderField> field = parse_header_field(line)) {
        if (field->name == "etag") {
            exchange.etag = field->value;
        }
    }
    return size * count;
}

// Reports the full length even when text is dropped, since a smaller count would make libcurl fail
// the transfer. With 1048570 bytes held and 10 arriving, `room` is 6 and the last 4 are dropped.
size_t receive_answer(char* data, size_t size, size_t count, void* user) {
    Exchange& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    const size_t room = answer_body_limit - std::min(answer_body_limit, exchange.answer.size());
    exchange.answer.append(data, std::min(length, room));
    return length;
}

// When appending fails, `list` still owns the old entries, so the throw leaks nothing.
void append_header(CurlList& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) {
        throw std::bad_alloc();
    }
    // Appending returns the same head once the list has one: ownership stays in one place.
    static_cast<void>(list.release());
    list.reset(head);
}

// Readies `easy` for one attempt. libcurl copies the string options, so `signed_request` may go at
// return, but it keeps the address of `exchange`, which must not move or die before the transfer
// ends.
void prepare(CURL* easy, Exchange& exchange, const S3Location& location,
             const S3TransferSettings& settings, const S3ObjectRequest& request,
             const std::string& payload_hash) {
    S3Operation operation = request.operation;
    operation.payload_hash = payload_hash;
    // Signed afresh for every attempt: a retry may come after the signature's validity.
    const S3Request signed_request =
        sign_s3_request(location, operation, request.headers,
                        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    for (const HttpHeader& header : signed_request.headers) {
        append_header(exchange.headers, header.name + ": " + header.value);
    }
    // No "Expect: 100-continue" pause before each body: failures are rare and bodies are parts.
    append_header(exchange.headers, "Expect:");

    // Drops the options of the previous attempt or request, such as its method, without closing
    // live connections.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, signed_request.url.c_str());
    // Without this libcurl would collapse "/./" and "/../" in the URL, and the path sent for a key
    // holding them would differ from the signed one.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange.headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receive_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive_answer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, send_body);
    curl_easy_setopt(easy, CURLOPT_READDATA, &exchange);
    const auto body_size = curl_off_t(request.body.size());
    // UPLOAD makes this a PUT, and the known size lets libcurl send a Content-Length.
    if (operation.method == "PUT") {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, body_size);
    } else if (operation.method == "POST") {
        // No POSTFIELDS is set, so libcurl takes the POST body from send_body.
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    } else {
        // Other methods run as libcurl's default GET with the verb replaced, so no body is sent
        // for them.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, operation.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.error.data());
    // Keeps libcurl from using signals, which do not mix with transfers on several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_seconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, low_speed_limit);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings.low_speed_time_seconds);
    if (!settings.ca_bundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_bundle.c_str());
    }
}

void stop_if_cancelled() {
    if (source::read_cancelled()) {
        throw source::ReadCancelled();
    }
}

// Runs one transfer to its end, asking between waits whether the execution has stopped.
CURLcode perform(CurlSession& session, CURL* easy) {
    CURLM* multi = session.multi.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        throw std::bad_alloc();
    }
    // The handle leaves the multi handle however this ends, so the session serves the next call.
    struct Added {
        CURLM* multi;
        CURL* easy;
        ~Added() { curl_multi_remove_handle(multi, easy); }
    } added{multi, easy};
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                // The result is copied out before `added` removes the handle, which would
                // invalidate the message.
                return message->data.result;
            }
        }
        // Returns early when a socket has activity, so the interval delays only the cancellation
        // check, not the data.
        curl_multi_poll(multi, nullptr, 0, int(poll_interval.count()), nullptr);
        stop_if_cancelled();
    }
}

// A 250 ms delay is slept as about 100, 100 and 50 ms, with a check before each step and one after
// the last.
void pause_before_retry(std::chrono::milliseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        stop_if_cancelled();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            poll_interval, until - std::chrono::steady_clock::now()));
    }
    stop_if_cancelled();
}

}  // namespace

S3ObjectAnswer send_s3_object_request(CurlSession& session, const S3Location& location,
                                      const S3TransferSettings& settings,
                                      const S3ObjectRequest& request,
                                      const std::string& failure_prefix) {
    const std::string payload_hash = hex_lower(sha256(
        std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size())));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Only the session's first handle is used, and libcurl handles must not be shared by threads
    // running at once, so a session serves one request at a time.
    CURL* easy = session.transfers.front().get();
    for (int attempt = 1;; ++attempt) {
        stop_if_cancelled();
        Exchange exchange;
        exchange.body = request.body;
        prepare(easy, exchange, location, settings, request, payload_hash);
        const CURLcode result = perform(session, easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        bool retry = false;
        std::string detail;
        if (result != CURLE_OK) {
            retry = retryable_curl_result(result);
            detail = exchange.error[0] != '\0' ? exchange.error.data() : curl_easy_strerror(result);
            // A status line may have arrived before the transfer broke; 0 records that the
            // network, not the server's answer, decided the failure.
            status = 0;
        } else {
            // S3 can answer 200 and still put an error document in the body, as when completing a
            // multipart upload, so success needs both a 2xx status and no error code.
            const std::string code = s3_error_code(exchange.answer);
            const bool succeeded = status / 100 == 2 && code.empty();
            if (succeeded) {
                return {status, std::move(exchange.etag), std::move(exchange.answer)};
            }
            // A 2xx status reaches this line only with an error code in its body, and is then
            // retried whatever the code.
            retry = retryable_http_status(status) || status / 100 == 2;
            detail = "HTTP " + std::to_string(status) + (code.empty() ? "" : " " + code);
        }
        // `attempt` counts from 1, so the first try is included in s3_max_attempts.
        if (!retry || attempt >= s3_max_attempts) {
            std::string message = failure_prefix + detail;
            if (location.unsupported_credentials_configured) {
                message +=
                    " (AWS_ROLE_ARN and AWS_WEB_IDENTITY_TOKEN_FILE are not read: set "
                    "AWS_ACCESS_KEY_ID or use a shared credentials file)";
            }
            throw S3Error(message, status);
        }
        pause_before_retry(retry_delay(attempt, unit(session.random)));
    }
}

}  // namespace gridmill::s3
