#pragma once
// Which failed S3 requests are tried again, how often, and after what pause.

#include <chrono>

#include <curl/curl.h>

namespace gridmill::s3 {

// Every request is tried at most this often in all.
inline constexpr int s3_max_attempts = 4;

// Statuses that a later attempt may not see: throttling and server-side failures.
bool retryable_http_status(long status);

// Transfer failures that a later attempt may not see: the network, timeouts, cut connections.
bool retryable_curl_result(CURLcode result);

// The pause before the next attempt after `failed_attempts` (1, 2, ...) failures: between half and
// all of 200 ms doubled per earlier failure and capped at 2 s, placed by `unit_random` in [0, 1) so
// that workers that failed together do not retry together.
std::chrono::milliseconds retry_delay(int failed_attempts, double unit_random);

}  // namespace gridmill::s3
