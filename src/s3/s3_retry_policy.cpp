/*
 * Sorts failures into those worth another attempt and those that are final, and computes the
 * pause, while callers count the attempts and supply the random number.
 */
#include "s3/s3_retry_policy.hpp"

#include <algorithm>

namespace gridmill::s3 {

bool retryable_http_status(long status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool retryable_curl_result(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

std::chrono::milliseconds retry_delay(int failed_attempts, double unit_random) {
    constexpr double base_ms = 200;
    constexpr double cap_ms = 2000;
    // The ceiling is 200, 400, 800, 1600, then 2000 ms. After three failures with unit_random 0.5
    // the pause is 400 + 200 = 600 ms. The clamp keeps the shift within range.
    const double ceiling =
        std::min(cap_ms, base_ms * double(1LL << std::clamp(failed_attempts - 1, 0, 20)));
    return std::chrono::milliseconds(
        static_cast<long long>(ceiling / 2 + unit_random * ceiling / 2));
}

}  // namespace gridmill::s3
