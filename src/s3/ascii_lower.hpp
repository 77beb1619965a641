#pragma once
// Lower-casing for the names the S3 client compares without regard to case.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace gridmill::s3 {

// Lower-cases ASCII letters only: names in URLs, headers and INI files, never locale-dependent.
inline std::string ascii_lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace gridmill::s3
