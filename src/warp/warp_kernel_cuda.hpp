#pragma once
// The CUDA launches of the warp kernels (built only with GRIDMILL_HAS_CUDA).

#include <cstdint>

#include "warp/warp_pixel.hpp"

namespace gridmill::warp {

// Columns `columns` of rows y0 .. y0 + rows − 1, as launch_warp computes them.
void launch_warp_cuda(const WarpLattice& lattice, const WarpSource& source, int32_t y0,
                      int32_t rows, ColumnSpan columns, float* out, uint64_t band_stride,
                      uint8_t* valid, uint64_t valid_stride, void* stream_handle);
void launch_fill_invalid_cuda(float* data, const uint8_t* valid, uint64_t valid_stride,
                              const int32_t* slots, int32_t count, uint64_t n, float nodata,
                              void* stream_handle);

}  // namespace gridmill::warp
