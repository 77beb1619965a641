#include "clip/clip_geojson.hpp"

#include <cpl_json.h>

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "source/gdal_errors.hpp"

namespace gridmill::clip {

namespace {

[[noreturn]] void fail_invalid() {
    throw std::runtime_error("Invalid GeoJSON for clip operation.");
}

// GDAL's JSON parser (json-c) stops after the first value and ignores whatever follows it, and
// it takes extensions (comments, single-quoted strings) in which counting braces and quotes would
// lose its place. So the text is first read by RFC 8259's grammar, the one GeoJSON is written in,
// and handed to GDAL only when it is exactly one JSON value: then GDAL reads all of it.

bool is_json_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A position in the text. Each read_* moves past what it accepts and returns false when the text
// there is not what it reads.
struct JsonCursor {
    std::string_view text;
    std::size_t pos = 0;
};

// The character at the cursor, or '\0' at the end (which the grammar never accepts).
char peek(const JsonCursor& at) {
    return at.pos < at.text.size() ? at.text[at.pos] : '\0';
}

bool accept(JsonCursor& at, char c) {
    if (at.pos < at.text.size() && at.text[at.pos] == c) {
        ++at.pos;
        return true;
    }
    return false;
}

void skip_whitespace(JsonCursor& at) {
    while (at.pos < at.text.size() && is_json_whitespace(at.text[at.pos])) {
        ++at.pos;
    }
}

bool read_digits(JsonCursor& at) {
    const std::size_t start = at.pos;
    while (is_digit(peek(at))) {
        ++at.pos;
    }
    return at.pos > start;
}

// What follows a backslash in a string.
bool read_escape(JsonCursor& at) {
    if (accept(at, 'u')) {
        for (int i = 0; i < 4; ++i) {
            if (!is_hex_digit(peek(at))) {
                return false;
            }
            ++at.pos;
        }
        return true;
    }
    for (const char escaped : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'}) {
        if (accept(at, escaped)) {
            return true;
        }
    }
    return false;
}

bool read_string(JsonCursor& at) {
    if (!accept(at, '"')) {
        return false;
    }
    while (at.pos < at.text.size()) {
        const char c = at.text[at.pos++];
        if (c == '"') {
            return true;
        }
        const bool control = static_cast<unsigned char>(c) < 0x20;
        if (control || (c == '\\' && !read_escape(at))) {
            return false;
        }
    }
    return false;
}

// A leading zero ends the integer part, so "012" reads as 0 followed by text that is rejected.
bool read_number(JsonCursor& at) {
    accept(at, '-');
    if (!accept(at, '0') && !read_digits(at)) {
        return false;
    }
    if (accept(at, '.') && !read_digits(at)) {
        return false;
    }
    if (accept(at, 'e') || accept(at, 'E')) {
        if (!accept(at, '+')) {
            accept(at, '-');
        }
        return read_digits(at);
    }
    return true;
}

bool read_word(JsonCursor& at, std::string_view word) {
    if (!at.text.substr(at.pos).starts_with(word)) {
        return false;
    }
    at.pos += word.size();
    return true;
}

bool read_scalar(JsonCursor& at) {
    const char c = peek(at);
    if (c == '"') {
        return read_string(at);
    }
    if (c == '-' || is_digit(c)) {
        return read_number(at);
    }
    return read_word(at, "true") || read_word(at, "false") || read_word(at, "null");
}

// An object member's name and its colon, with the whitespace around them.
bool read_member_name(JsonCursor& at) {
    skip_whitespace(at);
    if (!read_string(at)) {
        return false;
    }
    skip_whitespace(at);
    return accept(at, ':');
}

// Whether the text is one JSON value with nothing but JSON whitespace around it. Open arrays and
// objects are kept on a stack of their closing brackets rather than on the call stack, so deep
// nesting cannot overflow it.
bool is_single_json_value(std::string_view text) {
    JsonCursor at{text};
    std::vector<char> closers;
    bool expect_value = true;
    do {
        skip_whitespace(at);
        if (expect_value) {
            const char c = peek(at);
            if (c == '[' || c == '{') {
                ++at.pos;
                closers.push_back(c == '[' ? ']' : '}');
                skip_whitespace(at);
                if (accept(at, closers.back())) {
                    closers.pop_back();
                    expect_value = false;
                } else if (closers.back() == '}' && !read_member_name(at)) {
                    return false;
                }
            } else if (read_scalar(at)) {
                expect_value = false;
            } else {
                return false;
            }
        } else if (accept(at, closers.back())) {
            closers.pop_back();
        } else if (accept(at, ',')) {
            expect_value = true;
            if (closers.back() == '}' && !read_member_name(at)) {
                return false;
            }
        } else {
            return false;
        }
    } while (expect_value || !closers.empty());
    skip_whitespace(at);
    return at.pos == text.size();
}

void read_geometry(const CPLJSONObject& object, std::vector<OGRGeometryUniquePtr>& out) {
    OGRGeometryUniquePtr geometry(OGRGeometryFactory::createFromGeoJson(object));
    if (geometry) {
        out.push_back(std::move(geometry));
        return;
    }
    // GeoJSON lets empty coordinates stand for an empty geometry; OGR rejects them.
    const CPLJSONObject coordinates = object.GetObj("coordinates");
    const bool empty =
        coordinates.GetType() == CPLJSONObject::Type::Array && coordinates.ToArray().Size() == 0;
    if (!empty) {
        fail_invalid();
    }
}

void read_object(const CPLJSONObject& object, std::vector<OGRGeometryUniquePtr>& out) {
    if (object.GetType() != CPLJSONObject::Type::Object) {
        fail_invalid();
    }
    const std::string type = object.GetString("type");
    if (type == "FeatureCollection") {
        const CPLJSONArray features = object.GetArray("features");
        if (!features.IsValid()) {
            fail_invalid();
        }
        for (const CPLJSONObject& feature : features) {
            read_object(feature, out);
        }
    } else if (type == "Feature") {
        const CPLJSONObject geometry = object.GetObj("geometry");
        if (!geometry.IsValid()) {
            fail_invalid();
        }
        if (geometry.GetType() != CPLJSONObject::Type::Null) {
            read_geometry(geometry, out);
        }
    } else {
        read_geometry(object, out);
    }
}

}  // namespace

std::vector<OGRGeometryUniquePtr> parse_clip_geojson(const std::string& geojson) {
    // The failures are ours to report; keep GDAL's own messages off the terminal.
    const source::QuietGdalErrors quiet;
    CPLJSONDocument document;
    if (!is_single_json_value(geojson) || !document.LoadMemory(geojson)) {
        fail_invalid();
    }
    std::vector<OGRGeometryUniquePtr> geometries;
    read_object(document.GetRoot(), geometries);
    return geometries;
}

}  // namespace gridmill::clip
