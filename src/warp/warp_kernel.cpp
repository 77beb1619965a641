#include "warp/warp_kernel.hpp"

#include <vector>

#include "gpu/flush_to_zero.hpp"

#if GRIDMILL_HAS_CUDA
#include "warp/warp_kernel_cuda.hpp"
#endif

namespace gridmill::warp {
namespace {

// warp_pixel's values, with what is the same for every pixel of a column (its cell and fraction)
// or of a row (the lattice interpolated between its node rows) worked out once.
void warp_rows_on_cpu(const WarpLattice& lattice, const WarpSource& source, int32_t y0,
                      int32_t rows, float* out, uint64_t band_stride, uint8_t* valid) {
    gpu::FlushToZeroScope flush;
    const int32_t width = lattice.out_width;
    std::vector<int32_t> cell(static_cast<size_t>(width));
    std::vector<float> fraction(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) {
        lattice_cell(x, width, lattice.step_x, &cell[size_t(x)], &fraction[size_t(x)]);
    }
    std::vector<float> row_x(static_cast<size_t>(lattice.columns));
    std::vector<float> row_y(static_cast<size_t>(lattice.columns));
    for (int32_t y_local = 0; y_local < rows; ++y_local) {
        int32_t cy = 0;
        float fy = 0.0f;
        lattice_cell(y0 + y_local, lattice.out_height, lattice.step_y, &cy, &fy);
        const LatticeCorner corner = lattice_corner(lattice, 0, cy);
        for (int32_t i = 0; i < lattice.columns; ++i) {
            const int64_t k = corner.k + i;
            row_x[size_t(i)] = between_rows(lattice.map_x[k], lattice.map_x[k + corner.below], fy);
            row_y[size_t(i)] = between_rows(lattice.map_y[k], lattice.map_y[k + corner.below], fy);
        }
        const uint64_t row_start = uint64_t(y_local) * uint64_t(width);
        for (int32_t x = 0; x < width; ++x) {
            const size_t c = size_t(cell[size_t(x)]);
            const size_t right = c + size_t(corner.right);
            const float fx = fraction[size_t(x)];
            const float sx = between_columns(row_x[c], row_x[right], fx);
            const float sy = between_columns(row_y[c], row_y[right], fx);
            valid[row_start + uint64_t(x)] =
                warp_sample(source, sx, sy, out, row_start + uint64_t(x), band_stride);
        }
    }
}

}  // namespace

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
    warp_rows_on_cpu(lattice, source, y0, rows, out, band_stride, valid);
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
