#pragma once
// One band's plane of a strip's source window as a kernel reads its taps, with the per-tap tests
// that cannot change a value left out where they do not apply: a kernel whose taps all lie inside
// the window reads them without clamping, and a band that declares no nodata is read without
// nodata tests. Shared by the CUDA kernel and the CPU backend.

#include <cstdint>

#include "gpu/host_device.hpp"

namespace gridmill::warp {

// A source column or row as an index of the window, clamped to it: the window holds every source
// pixel a strip can reach, so clamping to it is clamping to the raster's edge, which equals
// GDAL's renormalised edge weights.
GRIDMILL_HOST_DEVICE inline int32_t window_index(int64_t raster_index, int32_t offset,
                                                 int32_t size) {
    const int64_t i = raster_index - offset;
    return i < 0 ? 0 : (i >= size ? size - 1 : int32_t(i));
}

// Clamp: some tap may fall outside the window. Nodata: the band declares a nodata value.
template <bool Clamp, bool Nodata>
struct BandTaps {
    const float* plane = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t x_off = 0;
    int32_t y_off = 0;
    float nodata = 0.0f;

    // Where source row j starts in the plane.
    GRIDMILL_HOST_DEVICE int64_t row(int64_t j) const {
        return int64_t(Clamp ? window_index(j, y_off, height) : int32_t(j - y_off)) * width;
    }

    GRIDMILL_HOST_DEVICE int32_t column(int64_t i) const {
        return Clamp ? window_index(i, x_off, width) : int32_t(i - x_off);
    }

    GRIDMILL_HOST_DEVICE float at(int64_t i, int64_t j) const { return plane[row(j) + column(i)]; }

    // Whether v is the band's nodata (a NaN nodata matches every NaN).
    GRIDMILL_HOST_DEVICE bool missing(float v) const {
        return Nodata && (v == nodata || (v != v && nodata != nodata));
    }
};

// Calls kernel(taps) with band `band` of a strip's WarpSource (warp_pixel.hpp) read as BandTaps,
// unclamped when the source columns i0 .. i1 and rows j0 .. j1 all lie inside the window. Returns
// what the kernel returns.
template <typename Source, typename Kernel>
GRIDMILL_HOST_DEVICE inline bool with_band_taps(const Source& source, int32_t band, int64_t i0,
                                                int64_t i1, int64_t j0, int64_t j1,
                                                Kernel& kernel) {
    const float* plane = source.pixels + int64_t(band) * source.width * source.height;
    const bool declares_nodata = source.band_has_nodata[band] != 0;
    const float nodata = declares_nodata ? source.band_nodata[band] : 0.0f;
    const bool inside = i0 >= source.x_off && i1 < int64_t(source.x_off) + source.width &&
                        j0 >= source.y_off && j1 < int64_t(source.y_off) + source.height;
    if (declares_nodata) {
        if (inside) {
            return kernel(BandTaps<false, true>{plane, source.width, source.height, source.x_off,
                                                source.y_off, nodata});
        }
        return kernel(BandTaps<true, true>{plane, source.width, source.height, source.x_off,
                                           source.y_off, nodata});
    }
    if (inside) {
        return kernel(BandTaps<false, false>{plane, source.width, source.height, source.x_off,
                                             source.y_off, nodata});
    }
    return kernel(BandTaps<true, false>{plane, source.width, source.height, source.x_off,
                                        source.y_off, nodata});
}

}  // namespace gridmill::warp
