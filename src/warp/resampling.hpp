#pragma once
// The resampling methods of the warp and their names, as reproject() takes them and a chain
// records them. The enum is read by the warp kernel on either backend.

#include <cstdint>
#include <string_view>

namespace gridmill::warp {

// How the warp reads a band at a source position.
enum class Resampling : int32_t {
    nearest = 0,   // the pixel the position falls in
    bilinear = 1,  // the four nearest pixel centres, weighted by distance
};

// The method's own name: "nearest" or "bilinear".
const char* resampling_name(Resampling resampling);

// The method of that name, ignoring case as gdalwarp does; "near" is nearest too. Throws
// std::invalid_argument "Unknown resampling '<name>': use one of nearest, bilinear" for any other.
Resampling resampling_from_name(std::string_view name);

}  // namespace gridmill::warp
