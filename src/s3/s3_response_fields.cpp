/*
 * Turns header lines and XML answers into values, and escapes text for XML going the other way.
 * The functions keep no state and report unusable input as nullopt or an empty string, leaving the
 * caller to decide whether that is an error. XML is searched as plain text rather than parsed,
 * which suffices for flat elements whose tags carry no attributes or prefixes.
 */
#include "s3/s3_response_fields.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <utility>

#include "s3/ascii_lower.hpp"

namespace gridmill::s3 {

namespace {

// Reads a decimal number at the front of `text` and drops it; false when there is none.
bool take_number(std::string_view& text, uint64_t& number) {
    // For an unsigned number from_chars accepts neither a sign nor leading blanks, and a value
    // beyond 64 bits is an error, so these are refused too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc()) {
        return false;
    }
    text.remove_prefix(size_t(end - text.data()));
    return true;
}

bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<HeaderField> parse_header_field(std::string_view line) {
    // Split at the first colon, since a value may hold more of them, as a time does.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return HeaderField{ascii_lower(line.substr(0, colon)), value};
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\r' || value.back() == '\n')) {
        value.remove_suffix(1);
    }
    while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    if (!value.starts_with("bytes ")) {
        return std::nullopt;
    }
    value.remove_prefix(6);
    ContentRange range;
    if (!take_number(value, range.first) || !take(value, '-') || !take_number(value, range.last) ||
        !take(value, '/') || range.last < range.first) {
        return std::nullopt;
    }
    if (value == "*") {
        return range;
    }
    // Positions count from 0, so 0-99/100 is valid and 0-100/100 is not. A literal total of 0 is
    // refused as well, which keeps 0 free to mean unknown.
    if (!take_number(value, range.total) || !value.empty() || range.total <= range.last) {
        return std::nullopt;
    }
    return range;
}

std::string s3_error_code(std::string_view body) {
    const size_t open = body.find("<Code>");
    if (open == std::string_view::npos) {
        return "";
    }
    const std::string_view rest = body.substr(open + 6);
    std::string code;
    // If the document was cut off inside the element, no '<' follows and substr takes all that is
    // left, so a partial code is still returned.
    for (const char c : rest.substr(0, rest.find('<'))) {
        if (code.size() == 64) {
            break;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') {
            code += c;
        }
    }
    return code;
}

std::optional<std::string> xml_element_text(std::string_view body, std::string_view name) {
    // Appended rather than "<" + ...: GCC 12 warns falsely (-Wrestrict) on that concatenation.
    std::string open = "<";
    open.append(name).append(">");
    std::string close = "</";
    close.append(name).append(">");
    const size_t start = body.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // The text runs to the first closing tag of the same name; tags of child elements would be
    // copied as text.
    const size_t first = start + open.size();
    const size_t end = body.find(close, first);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string text;
    // One pass over the input, so decoded characters are not decoded again: "&amp;lt;" becomes
    // "&lt;", not "<". Other entities stay as written. A match cannot run past `end`, where a '<'
    // stands.
    for (size_t at = first; at < end;) {
        const auto entity =
            std::find_if(std::begin(entities), std::end(entities),
                         [&](const auto& e) { return body.substr(at).starts_with(e.first); });
        if (entity != std::end(entities)) {
            text += entity->second;
            at += entity->first.size();
        } else {
            text += body[at++];
        }
    }
    return text;
}

// Escapes from the input alone, so the '&' of an entity just written is not escaped again.
std::string xml_escape(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace gridmill::s3
