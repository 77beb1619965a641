#pragma once
// Warping a strip of output rows from its source window, and marking the pixels left without a
// value, on the stream's backend.

#include <cstdint>

#include "gpu/device.hpp"
#include "warp/warp_pixel.hpp"

namespace gridmill::warp {

// Output rows y0 .. y0 + rows − 1, full width: band b's values go to out + b × band_stride
// (row-major, out_width per row); valid[p] becomes 1 where every band has a value, else 0. All
// pointers are device addresses. Asynchronous on the stream.
void launch_warp(const WarpLattice& lattice, const WarpSource& source, int32_t y0, int32_t rows,
                 float* out, uint64_t band_stride, uint8_t* valid, const gpu::Stream& stream);

// data[p] = nodata wherever valid[p] is 0, for p < n: pixels without source stay nodata through
// the algebra. Asynchronous on the stream.
void launch_fill_invalid(float* data, const uint8_t* valid, uint64_t n, float nodata,
                         const gpu::Stream& stream);

}  // namespace gridmill::warp
