// A clip's GeoJSON must be exactly one JSON value: strings and nesting never confuse where it
// ends, and nothing but JSON whitespace may follow it.

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>

#include "clip/clip_geojson.hpp"

namespace {

using gridmill::clip::parse_clip_geojson;

// The ring visits (0,0), (4,0) and (4,4) and returns to its start, so it is closed as GeoJSON
// requires. These two constants must stay above the tables, which copy them during static
// initialisation in order of definition.
const std::string kSquare = R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]]})";
const std::string kTriangle = R"({"type":"Polygon","coordinates":[[[5,5],[9,5],[5,9],[5,5]]]})";

// Both arguments are pasted in as raw text without escaping or checks, so a case can pass
// malformed properties and get a malformed feature.
std::string feature(const std::string& properties, const std::string& geometry) {
    return R"({"type":"Feature","properties":)" + properties + R"(,"geometry":)" + geometry + "}";
}

// Shared by both tables. The rejected cases leave out the count, which stays 0 and is not read by
// their test.
struct GeoJsonCase {
    const char* name;
    std::string text;
    std::size_t geometry_count = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name instead of the
// bytes of the struct.
void PrintTo(const GeoJsonCase& c, std::ostream* os) {
    *os << c.name;
}

// The name becomes part of the test's name, so it must be unique within its table and use only
// letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<GeoJsonCase>& info) {
    return info.param.name;
}

// Several texts put braces, brackets or quotes inside strings, where a scanner that only counted
// brackets would end the value too early or too late. In backslash_before_closing_quote the text
// ends in two backslashes, which are one escaped backslash, so the quote after them does close the
// string.
const GeoJsonCase kAccepted[] = {
    {"plain", kSquare, 1},
    {"json_whitespace_around", " \t\r\n" + kSquare + "\n\r\t ", 1},
    {"whitespace_inside", R"({ "type" : "Polygon" ,
        "coordinates" : [ [ [0, 0] , [4, 0], [4, 4], [0, 0] ] ] })",
     1},
    {"brackets_and_escaped_quotes_in_strings",
     feature(R"({"note":"}{ \"}\" ][ , :","\"{":"\\"})", kSquare), 1},
    {"backslash_before_closing_quote", feature(R"({"path":"C:\\data\\"})", kSquare), 1},
    {"every_escape", feature(R"({"e":"\" \\ \/ \b \f \n \r \t \u007D \uD83D\uDE00"})", kSquare), 1},
    {"raw_utf8_in_strings", feature(R"({"name":"Zürich } ⟧"})", kSquare), 1},
    {"nested_property_values",
     feature(R"({"m":[[1,[2,{}]],[],{"k":{"j":[{}]}}],"t":true,"f":false,"n":null})", kSquare), 1},
    {"number_forms",
     R"({"type":"Polygon","coordinates":[[[-0.0,0],[4e0,0.0e-0],[4E+0,40E-1],[0,-0]]]})", 1},
    {"collection_of_two",
     R"({"type":"FeatureCollection","features":[)" + feature("{}", kSquare) + "," +
         feature(R"({"a":"]}"})", kTriangle) + "]}",
     2},
};

// Accepted and rejected texts have separate fixtures because a TEST_P runs for each table
// instantiated on its fixture.
class AcceptedClipGeoJson : public ::testing::TestWithParam<GeoJsonCase> {};

// Comparing the count also shows that nothing was dropped: the collection of two features must
// give 2, not just parse.
TEST_P(AcceptedClipGeoJson, GivesItsGeometries) {
    EXPECT_EQ(parse_clip_geojson(GetParam().text).size(), GetParam().geometry_count);
}

INSTANTIATE_TEST_SUITE_P(Texts, AcceptedClipGeoJson, ::testing::ValuesIn(kAccepted), case_name);

// Each text breaks the grammar in one place. The first group appends something after a complete
// value: vertical tab, form feed and no-break space count as errors there because JSON whitespace
// is only space, tab, line feed and carriage return. The NUL is added as a one-character
// std::string, since a plain literal would end before it. In unterminated_string the last brace
// belongs to the open string, so the object is never closed.
const GeoJsonCase kRejected[] = {
    {"second_value", kSquare + kTriangle},
    {"second_value_after_whitespace", kSquare + "\n" + kTriangle},
    {"trailing_words", kSquare + " trailing words"},
    {"trailing_number", kSquare + " 1"},
    {"trailing_comma", kSquare + ","},
    {"extra_closing_brace", kSquare + "}"},
    {"extra_closing_bracket", kSquare + "]"},
    {"unfinished_second_value", kSquare + "{"},
    {"trailing_vertical_tab", kSquare + "\v"},
    {"trailing_form_feed", kSquare + "\f"},
    {"trailing_no_break_space", kSquare + "\xC2\xA0"},
    {"trailing_nul", kSquare + std::string(1, '\0')},
    {"trailing_block_comment", kSquare + "/* } */"},
    {"trailing_line_comment", kSquare + "// clip"},
    {"comment_inside", R"({"type":"Polygon", /* } */ "coordinates":[[[0,0],[4,0],[4,4],[0,0]]]})"},
    {"single_quoted_string", feature(R"({'a':'}'})", kSquare)},
    {"unterminated_string",
     R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]],"a":"})"},
    {"raw_newline_in_string", feature("{\"a\":\"line\nbreak\"}", kSquare)},
    {"unknown_escape", feature(R"({"a":"\x41"})", kSquare)},
    {"short_unicode_escape", feature(R"({"a":"\u41"})", kSquare)},
    {"leading_zero", R"({"type":"Polygon","coordinates":[[[0,0],[04,0],[4,4],[0,0]]]})"},
    {"bare_fraction", R"({"type":"Polygon","coordinates":[[[0,0],[.5,0],[4,4],[0,0]]]})"},
    {"plus_sign", R"({"type":"Polygon","coordinates":[[[0,0],[+4,0],[4,4],[0,0]]]})"},
    {"not_a_number", R"({"type":"Polygon","coordinates":[[[0,0],[NaN,0],[4,4],[0,0]]]})"},
    {"trailing_comma_in_array", R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0],]]})"},
    {"trailing_comma_in_object",
     R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]],})"},
    {"missing_colon", R"({"type" "Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]]})"},
    {"unclosed_object", R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]])"},
    {"mismatched_closer", R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]}])"},
    {"whitespace_only", " \n\t"},
};

class RejectedClipGeoJson : public ::testing::TestWithParam<GeoJsonCase> {};

TEST_P(RejectedClipGeoJson, IsInvalidGeoJson) {
    try {
        parse_clip_geojson(GetParam().text);
        // Reached only when parsing returned normally. It records the failure without throwing, so
        // the handler below does not run for it.
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        // All malformed texts give the same message, whatever was wrong with them; an exception
        // not derived from std::runtime_error would escape and fail the test.
        EXPECT_STREQ(error.what(), "Invalid GeoJSON for clip operation.");
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, RejectedClipGeoJson, ::testing::ValuesIn(kRejected), case_name);

}  // namespace
