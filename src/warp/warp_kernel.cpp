#include "warp/warp_kernel.hpp"

#include <vector>

#include "gpu/flush_to_zero.hpp"
#include "warp/area_pixel.hpp"

#if GRIDMILL_HAS_CUDA
#include "warp/warp_kernel_cuda.hpp"
#endif

namespace gridmill::warp {
namespace {

// warp_pixel's values, with what is the same for every pixel of a column (its cell and fraction)
// or of a row (the lattice interpolated between its node rows) worked out once.
void warp_rows_on_cpu(const WarpLattice& lattice, const WarpSource& source, int32_t y0,
                      int32_t rows, float* out, uint64_t band_stride, uint8_t* valid,
                      uint64_t valid_stride) {
    gpu::FlushToZeroScope flush;
    const int32_t width = lattice.out_width;
    std::vector<int32_t> cell(static_cast<size_t>(width));
    std::vector<double> fraction(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) {
        lattice_cell(x, width, lattice.step_x, &cell[size_t(x)], &fraction[size_t(x)]);
    }
    const int32_t cells_per_row = lattice_cells(width, lattice.step_x);
    std::vector<double> row_x(static_cast<size_t>(lattice.columns));
    std::vector<double> row_y(static_cast<size_t>(lattice.columns));
    for (int32_t y_local = 0; y_local < rows; ++y_local) {
        const int32_t y = y0 + y_local;
        int32_t cy = 0;
        double fy = 0.0;
        lattice_cell(y, lattice.out_height, lattice.step_y, &cy, &fy);
        const LatticeCorner corner = lattice_corner(lattice, 0, cy);
        for (int32_t i = 0; i < lattice.columns; ++i) {
            const int64_t k = corner.k + i;
            row_x[size_t(i)] = between_rows(lattice.map_x[k], lattice.map_x[k + corner.below], fy);
            row_y[size_t(i)] = between_rows(lattice.map_y[k], lattice.map_y[k + corner.below], fy);
        }
        const int64_t* exact_row =
            lattice.exact_offset == nullptr
                ? nullptr
                : lattice.exact_offset + int64_t(cy - lattice.first_row) * cells_per_row;
        const uint64_t row_start = uint64_t(y_local) * uint64_t(width);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t c = cell[size_t(x)];
            double sx = 0.0, sy = 0.0;
            if (exact_row != nullptr && exact_row[c] != kInterpolatedCell) {
                exact_position(lattice, exact_row[c], c, cy, x, y, &sx, &sy);
            } else {
                const size_t right = size_t(c) + size_t(corner.right);
                const double fx = fraction[size_t(x)];
                sx = between_columns(row_x[size_t(c)], row_x[right], fx);
                sy = between_columns(row_y[size_t(c)], row_y[right], fx);
            }
            warp_sample(source, sx, sy, out, row_start + uint64_t(x), band_stride, valid,
                        valid_stride);
        }
    }
}

// The positions of corner row cy of the corner lattice, by warp_position.
void corner_row(const WarpLattice& corners, int32_t cy, std::vector<double>& x_out,
                std::vector<double>& y_out) {
    for (int32_t cx = 0; cx < corners.out_width; ++cx) {
        warp_position(corners, cx, cy, &x_out[size_t(cx)], &y_out[size_t(cx)]);
    }
}

// warp_area_pixel's values, with each row of corners worked out once for the two rows of pixels
// it bounds.
void warp_area_rows_on_cpu(const WarpLattice& corners, const WarpSource& source, int32_t y0,
                           int32_t rows, float* out, uint64_t band_stride, uint8_t* valid,
                           uint64_t valid_stride) {
    gpu::FlushToZeroScope flush;
    const size_t points = size_t(corners.out_width);
    std::vector<double> top_x(points), top_y(points), bottom_x(points), bottom_y(points);
    corner_row(corners, y0, top_x, top_y);
    for (int32_t y_local = 0; y_local < rows; ++y_local) {
        corner_row(corners, y0 + y_local + 1, bottom_x, bottom_y);
        const uint64_t row_start = uint64_t(y_local) * uint64_t(points - 1);
        for (size_t x = 0; x + 1 < points; ++x) {
            warp_area_sample(source, top_x[x], top_y[x], bottom_x[x + 1], bottom_y[x + 1], out,
                             row_start + x, band_stride, valid, valid_stride);
        }
        top_x.swap(bottom_x);
        top_y.swap(bottom_y);
    }
}

}  // namespace

void launch_warp(const WarpLattice& lattice, const WarpSource& source, int32_t y0, int32_t rows,
                 float* out, uint64_t band_stride, uint8_t* valid, uint64_t valid_stride,
                 [[maybe_unused]] const gpu::Stream& stream) {
    if (rows <= 0 || lattice.out_width <= 0) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (stream.backend == gpu::Backend::cuda) {
        launch_warp_cuda(lattice, source, y0, rows, out, band_stride, valid, valid_stride,
                         stream.handle);
        return;
    }
#endif
    if (is_area_method(source.resampling)) {
        warp_area_rows_on_cpu(lattice, source, y0, rows, out, band_stride, valid, valid_stride);
        return;
    }
    warp_rows_on_cpu(lattice, source, y0, rows, out, band_stride, valid, valid_stride);
}

void launch_fill_invalid(float* data, const uint8_t* valid, uint64_t valid_stride,
                         const int32_t* slots, int32_t count, uint64_t n, float nodata,
                         [[maybe_unused]] const gpu::Stream& stream) {
    if (n == 0) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (stream.backend == gpu::Backend::cuda) {
        launch_fill_invalid_cuda(data, valid, valid_stride, slots, count, n, nodata, stream.handle);
        return;
    }
#endif
    if (count == 1) {  // the usual case: one band read
        const uint8_t* plane = valid + uint64_t(slots[0]) * valid_stride;
        for (uint64_t i = 0; i < n; ++i) {
            data[i] = plane[i] ? data[i] : nodata;
        }
        return;
    }
    for (uint64_t i = 0; i < n; ++i) {
        if (!bands_valid(valid, valid_stride, slots, count, i)) {
            data[i] = nodata;
        }
    }
}

}  // namespace gridmill::warp
