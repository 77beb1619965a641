#pragma once
// The weights of gdalwarp's interpolating kernels at a distance from the sample point, in
// source pixels (already divided by the kernel's widening), shared by the CPU and CUDA backends.

#include <cmath>

#include "gpu/host_device.hpp"
#include "warp/resampling.hpp"

namespace gridmill::warp {

GRIDMILL_HOST_DEVICE inline double bilinear_weight(double d) {
    const double a = fabs(d);
    return a < 1.0 ? 1.0 - a : 0.0;
}

// Keys' cubic convolution with a = −0.5, as gdalwarp's cubic.
GRIDMILL_HOST_DEVICE inline double cubic_weight(double d) {
    const double a = fabs(d);
    if (a <= 1.0) {
        return d * d * (1.5 * a - 2.5) + 1.0;
    }
    if (a <= 2.0) {
        return d * d * (-0.5 * a + 2.5) - 4.0 * a + 2.0;
    }
    return 0.0;
}

// The cubic B-spline, gdalwarp's cubicspline: smooth, not interpolating.
GRIDMILL_HOST_DEVICE inline double cubic_spline_weight(double d) {
    const double a = fabs(d);
    if (a < 1.0) {
        return (4.0 - 6.0 * a * a + 3.0 * a * a * a) / 6.0;
    }
    if (a < 2.0) {
        const double b = 2.0 - a;
        return b * b * b / 6.0;
    }
    return 0.0;
}

// sinc(d) × sinc(d / 3), zero from 3 on.
GRIDMILL_HOST_DEVICE inline double lanczos_weight(double d) {
    if (d == 0.0) {
        return 1.0;
    }
    if (fabs(d) >= 3.0) {
        return 0.0;
    }
    const double pi_d = 3.14159265358979323846 * d;
    return sin(pi_d) * sin(pi_d / 3.0) / (pi_d * pi_d / 3.0);
}

GRIDMILL_HOST_DEVICE inline double filter_weight(Resampling resampling, double d) {
    switch (resampling) {
        case Resampling::cubic:
            return cubic_weight(d);
        case Resampling::cubicspline:
            return cubic_spline_weight(d);
        case Resampling::lanczos:
            return lanczos_weight(d);
        default:
            return bilinear_weight(d);
    }
}

}  // namespace gridmill::warp
