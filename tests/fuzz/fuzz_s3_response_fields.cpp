// libFuzzer target for what the S3 range reader reads from an answer: the input is the answer's
// header and body as the server sent them. Every header line either is a field (a lower-case name
// and a value without blanks around it, taken from the line) or not; a Content-Range value either
// parses to a range that reads back the same or is refused; the error code holds only the
// characters a message may carry. Anything else aborts, and libFuzzer keeps the input.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "s3/s3_response_fields.hpp"

using namespace gridmill::s3;

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "S3 response fields: %s\n", what);
        std::abort();
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void check_content_range(std::string_view value) {
    const auto range = parse_content_range(value);
    if (!range) {
        return;
    }
    require(range->first <= range->last, "range ends before it starts");
    require(range->total == 0 || range->total > range->last, "range ends past the total");
    const std::string text = "bytes " + std::to_string(range->first) + "-" +
                             std::to_string(range->last) + "/" +
                             (range->total == 0 ? "*" : std::to_string(range->total));
    const auto again = parse_content_range(text);
    require(again && again->first == range->first && again->last == range->last &&
                again->total == range->total,
            "a range does not read back the same");
}

void check_line(std::string_view line) {
    const auto field = parse_header_field(line);
    if (!field) {
        require(line.find(':') == std::string_view::npos, "a line with a colon is no field");
        return;
    }
    for (const char c : field->name) {
        require(!(c >= 'A' && c <= 'Z'), "upper-case letter in a field name");
    }
    require(field->value.data() >= line.data() &&
                field->value.data() + field->value.size() <= line.data() + line.size(),
            "value outside its line");
    // Values lose the spaces and tabs before them and the line end and blanks after them.
    require(field->value.empty() || (field->value.front() != ' ' && field->value.front() != '\t' &&
                                     !is_blank(field->value.back())),
            "blank around a value");
    if (field->name == "content-range") {
        check_content_range(field->value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < answer.size()) {
        const size_t end = answer.find('\n', start);
        const size_t next = end == std::string_view::npos ? answer.size() : end + 1;
        check_line(answer.substr(start, next - start));
        start = next;
    }
    check_content_range(answer);

    const std::string code = s3_error_code(answer);
    require(code.size() <= 64, "error code longer than 64 characters");
    require(code.empty() || answer.find("<Code>") != std::string_view::npos,
            "error code without a <Code> element");
    for (const char c : code) {
        require(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-',
                "error code with a character a message must not carry");
    }
    return 0;
}
