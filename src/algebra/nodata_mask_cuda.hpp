#pragma once
// The CUDA launch of the nodata mask (built only with GRIDMILL_HAS_CUDA).

#include <cstdint>

#include "algebra/nodata_pixel.hpp"

namespace gridmill::algebra {

void launch_mask_nodata_cuda(float* out, uint64_t n, const float* const* planes,
                             const NodataBands& bands, float nodata, void* stream_handle);

}  // namespace gridmill::algebra
