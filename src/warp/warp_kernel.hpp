#pragma once
// Warping a strip of output rows from its source window, and marking the pixels left without a
// value, on the stream's backend.

#include <cstdint>

#include "gpu/device.hpp"
#include "warp/warp_pixel.hpp"

namespace gridmill::warp {

// Output rows y0 .. y0 + rows − 1, columns lattice.first_column .. lattice.last_column (clamped
// to the row; other pixels are left as they are): band b's values go to out + b × band_stride
// (row-major, the output grid's width per row), and whether band b has a value to
// valid + b × valid_stride (warp_sample). For an area method the lattice is over the grid's pixel
// corners (area_pixel.hpp). All pointers are device addresses. Asynchronous on the stream.
void launch_warp(const WarpLattice& lattice, const WarpSource& source, int32_t y0, int32_t rows,
                 float* out, uint64_t band_stride, uint8_t* valid, uint64_t valid_stride,
                 const gpu::Stream& stream);

// data[p] = nodata for p < n wherever a band of `slots` (count of them, device memory) has no
// value in the valid planes of launch_warp: pixels without source stay nodata through the
// algebra. Asynchronous on the stream.
void launch_fill_invalid(float* data, const uint8_t* valid, uint64_t valid_stride,
                         const int32_t* slots, int32_t count, uint64_t n, float nodata,
                         const gpu::Stream& stream);

}  // namespace gridmill::warp
