#pragma once
// What the range reader reads from an S3 answer besides its bytes: its header fields, the
// Content-Range header and the code of an error document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gridmill::s3 {

// The value of a "Content-Range: bytes <first>-<last>/<total>" header; total 0 when it is "*".
struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t total = 0;
};

// A "Name: value" header line: the name lower-cased, the value without the blanks and line end
// around it. A line without a colon (a status line, the blank line that ends the header) gives
// nullopt.
struct HeaderField {
    std::string name;
    std::string_view value;  // a part of the line
};
std::optional<HeaderField> parse_header_field(std::string_view line);

// Reads a Content-Range value (without the header name); nullopt unless it has that form.
std::optional<ContentRange> parse_content_range(std::string_view value);

// The service's error code, the <Code> element of an S3 error document, or "" when there is none.
// Only letters, digits, '.' and '-' are kept, at most 64 of them: the body is the server's text and
// must not carry anything else into a message.
std::string s3_error_code(std::string_view body);

}  // namespace gridmill::s3
