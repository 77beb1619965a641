#pragma once
// An S3 request ready for libcurl: its URL and headers, signed with AWS Signature Version 4 when
// there are keys.

#include <chrono>
#include <string>
#include <vector>

#include "s3/s3_location.hpp"

namespace gridmill::s3 {

struct HttpHeader {
    std::string name;
    std::string value;
};

// A request ready to send: its URL and every header besides Host, which the HTTP client derives
// from the URL exactly as it was signed. The URL's path must be sent as it stands (libcurl's
// CURLOPT_PATH_AS_IS): "./" and "../" are parts of keys, and the signature covers them.
struct S3Request {
    std::string url;
    std::vector<HttpHeader> headers;
};

// What a request does to the object besides reading it: the method, the sub-resource parameters
// ("uploads", "partNumber", "uploadId", unencoded) and the SHA-256 of its body in hexadecimal.
struct S3Operation {
    std::string method = "GET";
    std::vector<HttpHeader> query;
    std::string payload_hash;  // empty: the hash of an empty body
};

// Prepares `operation` on the location's object carrying `headers`, signed as sign_s3_get signs.
// The query is appended to the URL in the given order ("name" alone for an empty value), and
// signed in its canonical form (encoded, sorted by name, "name=" for an empty value).
S3Request sign_s3_request(const S3Location& location, const S3Operation& operation,
                          const std::vector<HttpHeader>& headers, std::chrono::sys_seconds time);

// Prepares a GET of the location's object carrying `headers` (Range, If-Match, ...). Unsigned
// locations get the URL and those headers. Signed ones are signed with AWS Signature Version 4 at
// `time` (service "s3", empty body): the given headers are signed with Host, x-amz-content-sha256,
// x-amz-date and x-amz-security-token (with a session token), and the request gains those
// headers and Authorization. The key is percent-encoded once in the URL and the canonical URI.
S3Request sign_s3_get(const S3Location& location, const std::vector<HttpHeader>& headers,
                      std::chrono::sys_seconds time);

}  // namespace gridmill::s3
