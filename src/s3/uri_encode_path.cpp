/*
 * Percent-encodes text byte by byte through one shared helper, whose flag decides whether "/"
 * stays a path separator or is escaped.
 */
#include "s3/uri_encode_path.hpp"

namespace gridmill::s3 {

namespace {

// Spelled out as ASCII ranges, so the result does not depend on the locale as std::isalnum would.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string uri_encode(std::string_view text, bool keep_slash) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const unsigned char c : text) {
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            encoded += static_cast<char>(c);
        } else {
            // A "%" in the input becomes "%25", so text that is already encoded must not pass
            // through again.
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0x0f];
        }
    }
    return encoded;
}

}  // namespace

std::string uri_encode_path(std::string_view path) {
    return uri_encode(path, true);
}

std::string uri_encode_component(std::string_view text) {
    return uri_encode(text, false);
}

}  // namespace gridmill::s3
