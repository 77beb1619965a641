#pragma once
// What the S3 client reads from an answer besides an object's bytes: its header fields, the
// Content-Range header, the code of an error document and the elements of other XML answers.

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

// The text of the first <name> element of an XML answer, with XML's five predefined entities
// replaced; nullopt when there is no such element.
std::optional<std::string> xml_element_text(std::string_view body, std::string_view name);

// `text` with &, <, >, " and ' written as XML entities.
std::string xml_escape(std::string_view text);

}  // namespace gridmill::s3
