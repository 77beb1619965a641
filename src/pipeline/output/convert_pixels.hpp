#pragma once
// The conversion of computed float32 pixels to an output's data type, as gdal_translate -ot
// converts them: integers are rounded half away from zero (by adding 0.5 in float32, as GDAL
// does) and clamped to the type's range; NaN becomes 0 in unsigned types and the lowest value
// in signed ones; int8 is converted as int16, then clamped.

#include <cstddef>
#include <optional>

#include "pipeline/pixel_type.hpp"

namespace gridmill::pipeline {

// Writes `count` pixels of `type` at `destination`. Pixels that hold `nodata` (NaN matching NaN)
// get the nodata value itself, which check_nodata_fits has accepted for the type.
void convert_pixels(const float* source, size_t count, PixelType type, std::optional<double> nodata,
                    void* destination);

}  // namespace gridmill::pipeline
