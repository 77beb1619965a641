#pragma once
// The resampling methods of the warp and their names, as reproject() takes them and a chain
// records them. The enum and its predicates are read by the warp kernel on either backend.

#include <cstdint>
#include <string_view>

#include "gpu/host_device.hpp"

namespace gridmill::warp {

// How the warp reads a band for a target pixel. Interpolating methods read around the pixel's
// sample point; area methods read the source pixels its footprint covers.
enum class Resampling : int32_t {
    nearest = 0,      // the pixel the position falls in
    bilinear = 1,     // linear in x and y
    cubic = 2,        // cubic convolution (Keys, a = −0.5)
    cubicspline = 3,  // cubic B-spline
    lanczos = 4,      // windowed sinc, 3 lobes
    average = 5,      // mean weighted by the covered share
    rms = 6,          // root mean square weighted by the covered share
    mode = 7,         // most frequent value
    max = 8,
    min = 9,
    med = 10,  // order statistics of the covered values
    q1 = 11,
    q3 = 12,
    sum = 13,  // sum weighted by the area inside the footprint
};

GRIDMILL_HOST_DEVICE inline bool is_area_method(Resampling resampling) {
    return int32_t(resampling) >= int32_t(Resampling::average);
}

// Mode and the order statistics: area methods that rank the covered values.
GRIDMILL_HOST_DEVICE inline bool is_ranked_method(Resampling resampling) {
    return resampling == Resampling::mode || resampling == Resampling::med ||
           resampling == Resampling::q1 || resampling == Resampling::q3;
}

// gdalwarp's filter radius of an interpolating method, in source pixels at full resolution.
GRIDMILL_HOST_DEVICE inline int32_t filter_radius(Resampling resampling) {
    switch (resampling) {
        case Resampling::bilinear:
            return 1;
        case Resampling::cubic:
        case Resampling::cubicspline:
            return 2;
        case Resampling::lanczos:
            return 3;
        default:
            return 0;
    }
}

// The method's own name, as gdalwarp's -r spells it.
const char* resampling_name(Resampling resampling);

// The method of that name, ignoring case as gdalwarp does; "near" is nearest too. Throws
// std::invalid_argument "Unknown resampling '<name>': use one of nearest, bilinear, ..." (every
// method's own name) for any other.
Resampling resampling_from_name(std::string_view name);

}  // namespace gridmill::warp
