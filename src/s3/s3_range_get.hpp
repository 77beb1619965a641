#pragma once
// Ranged GETs of one version of an S3 object, several at a time, with retries and the checks that
// the object has not changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "s3/curl_session.hpp"
#include "s3/s3_location.hpp"
#include "s3/s3_transfer_settings.hpp"

namespace gridmill::s3 {

// One version of one S3 object as every ranged GET of an execution sees it.
struct S3ReadTarget {
    std::string path;  // as the user gave it, for "Source changed during execution" messages
    S3Location location;
    S3TransferSettings settings;
    std::string etag;              // sent as If-Match; empty sends none
    std::optional<uint64_t> size;  // checked against every answer when known
};

// Bytes [start, end) of the object.
struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

struct RangeResponse {
    std::vector<uint8_t> bytes;  // the range's bytes, fewer only where the object ends first
    uint64_t object_size = 0;
    std::string etag;  // as the answer gave it, "" when it gave none
};

// Fetches every range with a signed ranged GET, several at a time on the session's handles, and
// returns the responses in the order of `ranges`. A 206 answer must start at the range's first
// byte; a 200 answer (the whole object, the Range header ignored) is cut to the range by absolute
// offsets. Connection errors, timeouts, short bodies and HTTP 429, 500, 502, 503 and 504 are
// retried after a growing, jittered pause, up to s3_max_attempts in all; anything else fails at
// once. Failures throw std::runtime_error "S3 read failed: s3://<bucket>/<key> bytes
// <first>-<last>: " + "HTTP <status> [<service error code>]" or libcurl's error text; a 412 answer
// (If-Match failed), or an answer of another ETag or size, throws "Source changed during
// execution: <path>". Messages never hold credentials or signatures.
std::vector<RangeResponse> get_s3_ranges(CurlSession& session, const S3ReadTarget& target,
                                         std::span<const ByteRange> ranges);

}  // namespace gridmill::s3
