#include <cuda_runtime.h>

#include "gpu/cuda_check.hpp"
#include "warp/area_pixel.hpp"
#include "warp/warp_kernel_cuda.hpp"

namespace gridmill::warp {

// One thread per output pixel of the strip's columns, 16 × 16 per block.
__global__ void kernel_warp(WarpLattice lattice, WarpSource source, int32_t y0, int32_t rows,
                            ColumnSpan columns, float* out, uint64_t band_stride, uint8_t* valid,
                            uint64_t valid_stride) {
    const int32_t x = columns.first + int32_t(blockIdx.x * blockDim.x + threadIdx.x);
    const int32_t y_local = int32_t(blockIdx.y * blockDim.y + threadIdx.y);
    const bool area = is_area_method(source.resampling);
    if (x >= columns.end || y_local >= rows) {
        return;
    }
    if (area) {
        warp_area_pixel(lattice, source, x, y0 + y_local, y_local, out, band_stride, valid,
                        valid_stride);
    } else {
        warp_pixel(lattice, source, x, y0 + y_local, y_local, out, band_stride, valid,
                   valid_stride);
    }
}

__global__ void kernel_fill_invalid(float* data, const uint8_t* valid, uint64_t valid_stride,
                                    const int32_t* slots, int32_t count, uint64_t n, float nodata) {
    const uint64_t i = uint64_t(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n && !bands_valid(valid, valid_stride, slots, count, i)) {
        data[i] = nodata;
    }
}

void launch_warp_cuda(const WarpLattice& lattice, const WarpSource& source, int32_t y0,
                      int32_t rows, ColumnSpan columns, float* out, uint64_t band_stride,
                      uint8_t* valid, uint64_t valid_stride, void* stream_handle) {
    const dim3 threads(16, 16);
    const dim3 blocks(unsigned((columns.end - columns.first + 15) / 16),
                      unsigned((rows + 15) / 16));
    kernel_warp<<<blocks, threads, 0, static_cast<cudaStream_t>(stream_handle)>>>(
        lattice, source, y0, rows, columns, out, band_stride, valid, valid_stride);
    gpu::check_cuda(cudaGetLastError());
}

void launch_fill_invalid_cuda(float* data, const uint8_t* valid, uint64_t valid_stride,
                              const int32_t* slots, int32_t count, uint64_t n, float nodata,
                              void* stream_handle) {
    constexpr unsigned threads = 256;
    const auto blocks = static_cast<unsigned>((n + threads - 1) / threads);
    kernel_fill_invalid<<<blocks, threads, 0, static_cast<cudaStream_t>(stream_handle)>>>(
        data, valid, valid_stride, slots, count, n, nodata);
    gpu::check_cuda(cudaGetLastError());
}

}  // namespace gridmill::warp
