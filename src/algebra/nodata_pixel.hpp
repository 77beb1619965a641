#pragma once
// The per-pixel nodata rule of the algebra, one source for the CUDA kernel and the CPU backend:
// an output pixel is the algebra's nodata wherever a band its expression reads holds that band's
// own nodata (NaN matches NaN).

#include <cstdint>

#include "gpu/host_device.hpp"

namespace gridmill::algebra {

// The bands an output reads that declare a nodata value: `count` band slots and their values.
struct NodataBands {
    const int32_t* slots = nullptr;
    const float* values = nullptr;
    int32_t count = 0;
};

GRIDMILL_HOST_DEVICE inline bool reads_nodata(const NodataBands& bands, const float* const* planes,
                                              uint64_t i) {
    for (int32_t k = 0; k < bands.count; ++k) {
        const float v = planes[bands.slots[k]][i];
        const float nodata = bands.values[k];
        if (v == nodata || (v != v && nodata != nodata)) {
            return true;
        }
    }
    return false;
}

}  // namespace gridmill::algebra
