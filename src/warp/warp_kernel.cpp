#include "warp/warp_kernel.hpp"

#include "gpu/flush_to_zero.hpp"

#if GRIDMILL_HAS_CUDA
#include "warp/warp_kernel_cuda.hpp"
#endif

namespace gridmill::warp {

void launch_warp(const WarpLattice& lattice, const WarpSource& source, int32_t y0, int32_t rows,
                 float* out, uint64_t band_stride, uint8_t* valid,
                 [[maybe_unused]] const gpu::Stream& stream) {
    if (rows <= 0 || lattice.out_width <= 0) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (stream.backend == gpu::Backend::cuda) {
        launch_warp_cuda(lattice, source, y0, rows, out, band_stride, valid, stream.handle);
        return;
    }
#endif
    gpu::FlushToZeroScope flush;
    for (int32_t y_local = 0; y_local < rows; ++y_local) {
        uint8_t* valid_row = valid + uint64_t(y_local) * uint64_t(lattice.out_width);
        for (int32_t x = 0; x < lattice.out_width; ++x) {
            valid_row[x] = warp_pixel(lattice, source, x, y0 + y_local, y_local, out, band_stride);
        }
    }
}

void launch_fill_invalid(float* data, const uint8_t* valid, uint64_t n, float nodata,
                         [[maybe_unused]] const gpu::Stream& stream) {
    if (n == 0) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (stream.backend == gpu::Backend::cuda) {
        launch_fill_invalid_cuda(data, valid, n, nodata, stream.handle);
        return;
    }
#endif
    for (uint64_t i = 0; i < n; ++i) {
        if (valid[i] == 0) {
            data[i] = nodata;
        }
    }
}

}  // namespace gridmill::warp
