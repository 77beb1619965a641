#pragma once
// An S3 GET ready for libcurl: its URL and headers, signed with AWS Signature Version 4 when there
// are keys.

#include <chrono>
#include <string>
#include <vector>

#include "s3/s3_location.hpp"

namespace gridmill::s3 {

struct HttpHeader {
    std::string name;
    std::string value;
};

// A GET ready to send: its URL and every header besides Host, which the HTTP client derives from
// the URL exactly as it was signed.
struct S3Request {
    std::string url;
    std::vector<HttpHeader> headers;
};

// Prepares a GET of the location's object carrying `headers` (Range, If-Match, ...). Unsigned
// locations get the URL and those headers. Signed ones are signed with AWS Signature Version 4 at
// `time` (service "s3", empty body): the given headers are signed with Host, x-amz-content-sha256,
// x-amz-date and x-amz-security-token (with a session token), and the request gains those
// headers and Authorization. The key is percent-encoded once in the URL and the canonical URI.
S3Request sign_s3_get(const S3Location& location, const std::vector<HttpHeader>& headers,
                      std::chrono::sys_seconds time);

}  // namespace gridmill::s3
