#pragma once
// The weights of gdalwarp's interpolating kernels at a distance from the sample point, in
// source pixels (already divided by the kernel's widening), shared by the CPU and CUDA backends.

#include <cmath>
#include <cstdint>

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

// sin x and cos x for |x| ≤ π / 6 (a lanczos shift's πe / 3), from their Taylor series: the first
// terms left out are below 2e-18 there, far under half an ulp. Plain arithmetic without a branch,
// so that the CPU compiler works a row of them out several at a time; the CUDA backend evaluates
// the same series.
struct SinCos {
    double sin = 0.0;
    double cos = 1.0;
};

GRIDMILL_HOST_DEVICE inline SinCos sin_cos_of_small(double x) {
    const double z = x * x;
    const double sin_series =
        1.0 + z * (-1.0 / 6.0 +
                   z * (1.0 / 120.0 +
                        z * (-1.0 / 5040.0 +
                             z * (1.0 / 362880.0 +
                                  z * (-1.0 / 39916800.0 +
                                       z * (1.0 / 6227020800.0 + z * (-1.0 / 1307674368000.0)))))));
    const double cos_series =
        1.0 + z * (-0.5 + z * (1.0 / 24.0 +
                               z * (-1.0 / 720.0 +
                                    z * (1.0 / 40320.0 + z * (-1.0 / 3628800.0 +
                                                              z * (1.0 / 479001600.0 +
                                                                   z * (-1.0 / 87178291200.0)))))));
    return SinCos{x * sin_series, cos_series};
}

// The whole number w nearest a shift δ in [0, 1] (0 or 1), and πe / 3 of e = δ − w, which is
// exact and within half a pixel.
GRIDMILL_HOST_DEVICE inline int32_t lanczos_whole(double delta) {
    return delta > 0.5 ? 1 : 0;
}

GRIDMILL_HOST_DEVICE inline double lanczos_third(double delta) {
    return 3.14159265358979323846 * (delta - double(lanczos_whole(delta))) / 3.0;
}

// A shift from the sine and cosine of its lanczos_third. One of each per axis: with
// s = sin(πe / 3), sin(πe) = s (3 − 4s²), where 4s² ≤ 1 cancels nothing.
GRIDMILL_HOST_DEVICE inline LanczosShift lanczos_shift(double delta, SinCos third) {
    const double s = third.sin;
    return LanczosShift{delta, lanczos_whole(delta), s * (3.0 - 4.0 * s * s), s, third.cos};
}

GRIDMILL_HOST_DEVICE inline LanczosShift lanczos_shift(double delta) {
    return lanczos_shift(delta, sin_cos_of_small(lanczos_third(delta)));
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
    const double alternate[kLanczosTaps] = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0};
    const bool one = shift.whole != 0;
    const double* sin_third = one ? sin_third_1 : sin_third_0;
    const double* cos_third = one ? cos_third_1 : cos_third_0;
    const double sin_pi = one ? -shift.sin_pi : shift.sin_pi;
    for (int32_t n = 0; n < kLanczosTaps; ++n) {
        const double d = double(kLanczosFirstTap + n) - shift.delta;
        const double sin_d_third = sin_third[n] * shift.cos_third - cos_third[n] * shift.sin_third;
        // Never 0 / 0, so that the compiler may work out the lobe at every tap and then choose.
        const double d_squared = d == 0.0 ? 1.0 : d * d;
        const double lobe =
            three_over_pi_squared * (alternate[n] * sin_pi) * sin_d_third / d_squared;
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
