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

// Lanczos at whole taps n − δ along an axis, from the sines of the shift alone, as gdalwarp
// computes them: with m = n − w and e = δ − w, w the whole number nearest δ, sin(π(n − δ)) =
// −(−1)ᵐ sin(πe), and sin(π(n − δ) / 3) from the sine and cosine of πm / 3 and πe / 3. Taking
// e from the nearest whole number keeps the tap under the point exact to the last bits: for δ
// near 1 the sum for sin(π(1 − δ) / 3) would otherwise cancel.
struct LanczosShift {
    double delta = 0.0;
    int32_t whole = 0;       // w: 0 or 1
    double sin_pi = 0.0;     // sin(πe)
    double sin_third = 0.0;  // sin(πe / 3)
    double cos_third = 1.0;  // cos(πe / 3)
};

// δ in [0, 1]; e = δ − w is exact and within half a pixel. One sine and cosine per axis: with
// s = sin(πe / 3), sin(πe) = s (3 − 4s²), where 4s² ≤ 1 cancels nothing.
GRIDMILL_HOST_DEVICE inline LanczosShift lanczos_shift(double delta) {
    const int32_t whole = delta > 0.5 ? 1 : 0;
    const double third = 3.14159265358979323846 * (delta - double(whole)) / 3.0;
    const double s = sin(third);
    return LanczosShift{delta, whole, s * (3.0 - 4.0 * s * s), s, cos(third)};
}

// The taps a lanczos at full scale reads around the point's centre pixel are −3 .. 3; one more
// makes an even count, which the CPU compiler works out two taps per instruction.
inline constexpr int32_t kLanczosFirstTap = -3;
inline constexpr int32_t kLanczosTaps = 8;

// The lanczos weight of taps kLanczosFirstTap .. kLanczosFirstTap + kLanczosTaps − 1 at a shift
// (δ in [0, 1]), into weights[tap − kLanczosFirstTap], without a branch: 1 at the centre, 0 from
// 3 on.
GRIDMILL_HOST_DEVICE inline void lanczos_tap_weights(const LanczosShift& shift, double* weights) {
    const double h = 0.86602540378443864676;                      // √3 / 2
    const double three_over_pi_squared = 0.30396355092701331433;  // 3 / π²
    // sin(πm / 3) and cos(πm / 3) of m = tap − w for the taps −3 .. 4, for w = 0 and for w = 1;
    // −(−1)ᵐ is +1 for even taps and w = 0, and changes sign with each.
    const double sin_third_0[kLanczosTaps] = {0.0, -h, -h, 0.0, h, h, 0.0, -h};
    const double sin_third_1[kLanczosTaps] = {h, 0.0, -h, -h, 0.0, h, h, 0.0};
    const double cos_third_0[kLanczosTaps] = {-1.0, -0.5, 0.5, 1.0, 0.5, -0.5, -1.0, -0.5};
    const double cos_third_1[kLanczosTaps] = {-0.5, -1.0, -0.5, 0.5, 1.0, 0.5, -0.5, -1.0};
    const bool one = shift.whole != 0;
    const double sin_pi = one ? -shift.sin_pi : shift.sin_pi;
    for (int32_t n = 0; n < kLanczosTaps; ++n) {
        const double d = double(kLanczosFirstTap + n) - shift.delta;
        const double sin_pi_d = n % 2 == 0 ? sin_pi : -sin_pi;
        const double sin_m = one ? sin_third_1[n] : sin_third_0[n];
        const double cos_m = one ? cos_third_1[n] : cos_third_0[n];
        const double sin_d_third = sin_m * shift.cos_third - cos_m * shift.sin_third;
        const double lobe = three_over_pi_squared * sin_pi_d * sin_d_third / (d * d);
        weights[n] = d == 0.0 ? 1.0 : (fabs(d) >= 3.0 ? 0.0 : lobe);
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
