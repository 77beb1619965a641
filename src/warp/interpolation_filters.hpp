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

// Lanczos at whole taps n − delta along an axis, from the sines of the shift alone, as gdalwarp
// computes them: sin(π(n − δ)) = −(−1)ⁿ sin(πδ), and sin(π(n − δ) / 3) from the sine and cosine
// of πn / 3 and πδ / 3. Three library calls per axis instead of two per tap.
struct LanczosShift {
    double delta = 0.0;
    double sin_pi = 0.0;     // sin(πδ)
    double sin_third = 0.0;  // sin(πδ / 3)
    double cos_third = 1.0;  // cos(πδ / 3)
};

GRIDMILL_HOST_DEVICE inline LanczosShift lanczos_shift(double delta) {
    const double third = 3.14159265358979323846 * delta / 3.0;
    return LanczosShift{delta, sin(3.14159265358979323846 * delta), sin(third), cos(third)};
}

// The taps a lanczos at full scale reads around the point's centre pixel are −3 .. 3; one more
// makes an even count, which the CPU compiler works out two taps per instruction.
inline constexpr int32_t kLanczosFirstTap = -3;
inline constexpr int32_t kLanczosTaps = 8;

// The lanczos weight of taps kLanczosFirstTap .. kLanczosFirstTap + kLanczosTaps − 1 at a shift
// (δ in [0, 1]), into weights[tap − kLanczosFirstTap]: the lobes first, without a branch, then
// the centre and the ends.
GRIDMILL_HOST_DEVICE inline void lanczos_tap_weights(const LanczosShift& shift, double* weights) {
    const double half_root_3 = 0.86602540378443864676;
    const double pi = 3.14159265358979323846;
    // −(−1)ⁿ, sin(πn / 3) and cos(πn / 3) of each tap n.
    const double sign[kLanczosTaps] = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0};
    const double sin_tap_third[kLanczosTaps] = {
        0.0, -half_root_3, -half_root_3, 0.0, half_root_3, half_root_3, 0.0, -half_root_3};
    const double cos_tap_third[kLanczosTaps] = {-1.0, -0.5, 0.5, 1.0, 0.5, -0.5, -1.0, -0.5};
    for (int32_t n = 0; n < kLanczosTaps; ++n) {
        const double d = double(kLanczosFirstTap + n) - shift.delta;
        const double sin_pi_d = sign[n] * shift.sin_pi;
        const double sin_d_third =
            sin_tap_third[n] * shift.cos_third - cos_tap_third[n] * shift.sin_third;
        weights[n] = sin_pi_d * sin_d_third / (pi * pi * d * d / 3.0);
    }
    for (int32_t n = 0; n < kLanczosTaps; ++n) {
        const double d = double(kLanczosFirstTap + n) - shift.delta;
        if (d == 0.0) {
            weights[n] = 1.0;
        } else if (fabs(d) >= 3.0) {
            weights[n] = 0.0;
        }
    }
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
