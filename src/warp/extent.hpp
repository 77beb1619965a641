#pragma once
// An axis-aligned box in the units of a coordinate reference system, x easting or longitude.

namespace gridmill::warp {

struct Extent {
    double xmin = 0.0;
    double ymin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
};

}  // namespace gridmill::warp
