#pragma once
// Applying a strip's clip mask to the strip's results, on the stream's backend.

#include <cstdint>

#include "clip/gpu_span.hpp"
#include "gpu/device.hpp"

namespace gridmill::clip {

// data: n floats, the strip's rows of `width` pixels; rows: device address of one GpuSpanRow per
// row of the strip; spans: device address of the strip's span array (a MaskStripBuffer's
// rows_device and spans_device after pack_mask_strip). Pixels outside every span become exactly
// `fill`; pixels inside keep their value bit for bit. Asynchronous on the stream; n = 0 or a null
// table launches nothing.
void launch_apply_mask(float* data, uint64_t n, int32_t width, const GpuSpanRow* rows,
                       const GpuSpan* spans, float fill, const gpu::Stream& stream);

}  // namespace gridmill::clip
