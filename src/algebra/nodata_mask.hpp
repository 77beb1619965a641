#pragma once
// Marking the algebra's output pixels whose input bands hold their nodata, on the stream's backend.

#include <cstdint>

#include "algebra/nodata_pixel.hpp"
#include "gpu/device.hpp"

namespace gridmill::algebra {

// out[i] = nodata for every i < n where reads_nodata(bands, planes, i); other pixels are left as
// they are. `bands` points at device memory, `planes` is the device table of band slices.
// Asynchronous on the stream; nothing is launched when n or bands.count is 0.
void launch_mask_nodata(float* out, uint64_t n, const float* const* planes,
                        const NodataBands& bands, float nodata, const gpu::Stream& stream);

}  // namespace gridmill::algebra
