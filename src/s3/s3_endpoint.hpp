#pragma once
// Where S3 requests are sent, as the AWS endpoint variables give it.

#include <string>
#include <string_view>

namespace gridmill::s3 {

// Where S3 requests are sent: the URL scheme and the authority that also goes into the Host header.
struct S3Endpoint {
    std::string scheme;  // "https" or "http"
    std::string host;    // host name or address, with ":port" unless it is the scheme's default
};

// Reads an endpoint as the AWS tools accept it in AWS_ENDPOINT_URL and AWS_ENDPOINT_URL_S3:
// "http://host[:port]", "https://host[:port]", or a bare "host[:port]" meaning https; one trailing
// "/" is allowed. Anything else throws std::runtime_error naming `variable` but not the value,
// which may hold user information.
S3Endpoint parse_s3_endpoint(std::string_view url, std::string_view variable);

}  // namespace gridmill::s3
