#pragma once
// The data types an output can be delivered in. Pixels are computed in float32 and converted once,
// as they reach a destination.

#include <cstddef>
#include <optional>
#include <string_view>

namespace gridmill::pipeline {

enum class PixelType { UInt8, Int8, UInt16, Int16, UInt32, Int32, Float32, Float64 };

// NumPy's name of the type: "uint8" ... "float64".
const char* pixel_type_name(PixelType type);

// The type of a NumPy name, in any case. Throws std::invalid_argument "Unknown dtype '<name>': use
// one of uint8, int8, ...".
PixelType pixel_type_from_name(std::string_view name);

size_t pixel_type_size(PixelType type);
bool is_integer(PixelType type);

// Throws std::invalid_argument "nodata <value> does not fit <type>: pass nodata= a value of the
// type" when the type cannot hold `nodata` exactly (an integer type: a fraction, NaN, or a value
// out of range; float32: a finite value beyond its range).
void check_nodata_fits(std::optional<double> nodata, PixelType type);

}  // namespace gridmill::pipeline
