/*
 * Answers questions about output pixel types from one constant table, which also supplies the
 * names and limits quoted in error messages. Lookup by type indexes the table directly, while
 * lookup by name scans it. The nodata check combines the table's range with separate rules for
 * fractions, NaN and infinity.
 */
#include "pipeline/pixel_type.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "pipeline/option_names.hpp"

namespace gridmill::pipeline {
namespace {

struct PixelTypeInfo {
    PixelType type;
    const char* name;
    size_t size;
    double lowest;
    double highest;
};

// Rows must stay in the order of the PixelType enumerators, because info_of uses the enumerator's
// value as the index; a swapped row would give wrong sizes and limits.
constexpr std::array<PixelTypeInfo, 8> kPixelTypes{{
    {PixelType::UInt8, "uint8", 1, 0.0, 255.0},
    {PixelType::Int8, "int8", 1, -128.0, 127.0},
    {PixelType::UInt16, "uint16", 2, 0.0, 65535.0},
    {PixelType::Int16, "int16", 2, -32768.0, 32767.0},
    {PixelType::UInt32, "uint32", 4, 0.0, 4294967295.0},
    {PixelType::Int32, "int32", 4, -2147483648.0, 2147483647.0},
    {PixelType::Float32, "float32", 4, -double(std::numeric_limits<float>::max()),
     double(std::numeric_limits<float>::max())},
    {PixelType::Float64, "float64", 8, -std::numeric_limits<double>::max(),
     std::numeric_limits<double>::max()},
}};

const PixelTypeInfo& info_of(PixelType type) {
    return kPixelTypes[size_t(type)];
}

// The shortest text that reads back as `value`: "-9999", "0.5", "nan".
std::string number_text(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    std::array<char, 32> text{};
    // to_chars writes no terminating null, so the returned end pointer sets the length. The
    // longest shortest-form double takes 24 characters, which fits in 32.
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

}  // namespace

const char* pixel_type_name(PixelType type) {
    return info_of(type).name;
}

PixelType pixel_type_from_name(std::string_view name) {
    std::string names;
    for (const PixelTypeInfo& entry : kPixelTypes) {
        if (is_option_name(name, entry.name)) {
            return entry.type;
        }
        // The list for the error message grows as entries fail to match, so it is complete only
        // when the loop runs out.
        names += names.empty() ? "" : ", ";
        names += entry.name;
    }
    throw std::invalid_argument("Unknown dtype '" + std::string(name) + "': use one of " + names);
}

size_t pixel_type_size(PixelType type) {
    return info_of(type).size;
}

bool is_integer(PixelType type) {
    return type != PixelType::Float32 && type != PixelType::Float64;
}

void check_nodata_fits(std::optional<double> nodata, PixelType type) {
    if (!nodata || (std::isnan(*nodata) && !is_integer(type))) {
        return;
    }
    const PixelTypeInfo& info = info_of(type);
    const double value = *nodata;
    // Infinity lies outside the finite limits, so it is accepted separately for floating-point
    // types. NaN reaches this point only for integer types and fails both comparisons. For uint8,
    // 256 fails the range test, while 0.5 passes it but fails the whole-number test because it
    // truncates to 0.
    const bool in_range =
        std::isinf(value) ? !is_integer(type) : value >= info.lowest && value <= info.highest;
    const bool whole = !is_integer(type) || std::trunc(value) == value;
    if (!in_range || !whole) {
        throw std::invalid_argument("nodata " + number_text(value) + " does not fit " + info.name +
                                    ": pass nodata= a value of the type");
    }
}

}  // namespace gridmill::pipeline
