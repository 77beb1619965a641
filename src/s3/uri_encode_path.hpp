#pragma once
// The percent-encoding of object keys that S3 URLs and Signature Version 4 both expect.

#include <string>
#include <string_view>

namespace gridmill::s3 {

// Percent-encodes an S3 object path for both the request URL and the signed canonical URI: every
// byte except A-Z a-z 0-9 - . _ ~ and "/" becomes "%XX" (upper-case hex), once. UTF-8 keys are
// encoded byte by byte.
std::string uri_encode_path(std::string_view path);

// The same for a query parameter's name or value, where "/" is encoded too.
std::string uri_encode_component(std::string_view text);

}  // namespace gridmill::s3
