#include "pipeline/output/convert_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace gridmill::pipeline {
namespace {

// Rounds in float32 arithmetic: x + 0.5 may round up to the next integer before it is truncated
// (0.49999997 gives 1), as in GDAL's conversion.
template <typename T>
T unsigned_from(float x) {
    constexpr float kBeyond = float(std::numeric_limits<T>::max()) + 1.0f;
    const float t = x + 0.5f;
    if (!(t >= 1.0f)) {
        return 0;  // NaN, negative values and values that round to 0
    }
    return t >= kBeyond ? std::numeric_limits<T>::max() : T(t);
}

int32_t int32_from(float x) {
    if (std::isnan(x)) {
        return std::numeric_limits<int32_t>::min();
    }
    const float t = x >= 0.0f ? x + 0.5f : x - 0.5f;
    if (t >= 2147483648.0f) {
        return std::numeric_limits<int32_t>::max();
    }
    return t <= -2147483648.0f ? std::numeric_limits<int32_t>::min() : int32_t(t);
}

// GDAL rounds positive values to int16 in double arithmetic and negative ones in float32, so
// that 0.49999997 gives 0 but -0.49999997 gives -1.
int16_t int16_from(float x) {
    if (std::isnan(x)) {
        return std::numeric_limits<int16_t>::min();
    }
    if (x >= 0.0f) {
        const double t = double(x) + 0.5;
        return t >= 32768.0 ? std::numeric_limits<int16_t>::max() : int16_t(t);
    }
    const float t = x - 0.5f;
    return t <= -32768.0f ? std::numeric_limits<int16_t>::min() : int16_t(t);
}

int8_t int8_from(float x) {
    return int8_t(std::clamp<int16_t>(int16_from(x), -128, 127));
}

template <typename T, typename Convert>
void convert_all(const float* source, size_t count, std::optional<double> nodata, T* destination,
                 Convert convert) {
    for (size_t i = 0; i < count; ++i) {
        destination[i] = convert(source[i]);
    }
    if (!nodata) {
        return;
    }
    // The nodata value itself, not its conversion: above 2^24 a float32 cannot hold every
    // integer of the type.
    const float match = float(*nodata);
    const T value = T(*nodata);
    const bool nan = std::isnan(match);
    for (size_t i = 0; i < count; ++i) {
        if (source[i] == match || (nan && std::isnan(source[i]))) {
            destination[i] = value;
        }
    }
}

}  // namespace

void convert_pixels(const float* source, size_t count, PixelType type, std::optional<double> nodata,
                    void* destination) {
    switch (type) {
        case PixelType::Float32:
            std::memcpy(destination, source, count * sizeof(float));
            return;
        case PixelType::Float64:
            return convert_all(source, count, nodata, static_cast<double*>(destination),
                               [](float x) { return double(x); });
        case PixelType::UInt8:
            return convert_all(source, count, nodata, static_cast<uint8_t*>(destination),
                               unsigned_from<uint8_t>);
        case PixelType::Int8:
            return convert_all(source, count, nodata, static_cast<int8_t*>(destination), int8_from);
        case PixelType::UInt16:
            return convert_all(source, count, nodata, static_cast<uint16_t*>(destination),
                               unsigned_from<uint16_t>);
        case PixelType::Int16:
            return convert_all(source, count, nodata, static_cast<int16_t*>(destination),
                               int16_from);
        case PixelType::UInt32:
            return convert_all(source, count, nodata, static_cast<uint32_t*>(destination),
                               unsigned_from<uint32_t>);
        case PixelType::Int32:
            return convert_all(source, count, nodata, static_cast<int32_t*>(destination),
                               int32_from);
    }
}

}  // namespace gridmill::pipeline
