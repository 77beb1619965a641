#include "warp/warp_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/flush_to_zero.hpp"
#include "warp/area_pixel.hpp"
#include "warp/area_ranked_sorted.hpp"
#include "warp/interpolation_filters.hpp"
#include "warp/row_positions.hpp"

#if GRIDMILL_HAS_CUDA
#include "warp/warp_kernel_cuda.hpp"
#endif

namespace gridmill::warp {
namespace {

// The widened lanczos weights of an axis at a kernel scale below 1 (widened_lanczos_weights) into
// `weights`; null at full scale.
const double* widened_lanczos_table(double scale, std::vector<double>& weights) {
    if (scale >= 1.0) {
        return nullptr;
    }
    weights.resize(size_t(2 * filter_reach(filter_radius(Resampling::lanczos), scale) + 1));
    widened_lanczos_weights(scale, weights.data());
    return weights.data();
}

// The tap weights a lanczos at full scale takes along x and y at each of a row's positions,
// worked out for the whole row first: the sines and cosines of the shifts and the weights in loops
// of plain arithmetic that the compiler vectorises, and each pixel's weights once for all its
// bands.
class RowLanczosWeights {
  public:
    explicit RowLanczosWeights(size_t width)
        : delta_(2 * width),
          third_(2 * width),
          sin_(2 * width),
          cos_(2 * width),
          weights_(2 * width * kLanczosTaps) {}

    // Pixel p's weights along x at weights()[2p × kLanczosTaps], then those along y.
    void map(const double* x, const double* y) {
        const size_t width = delta_.size() / 2;
        for (size_t p = 0; p < width; ++p) {
            delta_[2 * p] = shift_of(x[p]);
            delta_[2 * p + 1] = shift_of(y[p]);
            third_[2 * p] = lanczos_third(delta_[2 * p]);
            third_[2 * p + 1] = lanczos_third(delta_[2 * p + 1]);
        }
        for (size_t k = 0; k < delta_.size(); ++k) {
            const SinCos third = sin_cos_of_small(third_[k]);
            sin_[k] = third.sin;
            cos_[k] = third.cos;
        }
        for (size_t k = 0; k < delta_.size(); ++k) {
            lanczos_tap_weights(lanczos_shift(delta_[k], SinCos{sin_[k], cos_[k]}),
                                weights_.data() + k * kLanczosTaps);
        }
    }

    const double* weights() const { return weights_.data(); }

  private:
    // The shift of a position from its centre pixel, as sample_filtered works it out; 0 for a
    // position far off the raster or failed (NaN), which samples nothing.
    static double shift_of(double position) {
        const double u = position - 0.5;
        return std::fabs(u) < 1e15 ? u - double(floor_to_int(u)) : 0.0;
    }

    std::vector<double> delta_, third_, sin_, cos_, weights_;
};

// warp_pixel's values, with each row's positions worked out first (RowPositions), and a widened
// lanczos's weights once for the strip.
void warp_rows_on_cpu(const WarpLattice& lattice, const WarpSource& strip_source, int32_t y0,
                      int32_t rows, ColumnSpan columns, float* out, uint64_t band_stride,
                      uint8_t* valid, uint64_t valid_stride) {
    gpu::FlushToZeroScope flush;
    WarpSource source = strip_source;
    std::vector<double> lanczos_x, lanczos_y;
    if (source.resampling == Resampling::lanczos) {
        source.widened_lanczos_x = widened_lanczos_table(source.scale_x, lanczos_x);
        source.widened_lanczos_y = widened_lanczos_table(source.scale_y, lanczos_y);
    }
    const size_t width = size_t(lattice.out_width);
    const size_t first = size_t(columns.first), count = size_t(columns.end - columns.first);
    RowPositions positions(lattice);
    std::vector<double> x(width), y(width);
    const bool full_scale_lanczos = source.resampling == Resampling::lanczos &&
                                    (source.scale_x >= 1.0 || source.scale_y >= 1.0);
    RowLanczosWeights lanczos(full_scale_lanczos ? count : 0);
    for (int32_t y_local = 0; y_local < rows; ++y_local) {
        positions.map(y0 + y_local, x.data(), y.data());
        const uint64_t row_start = uint64_t(y_local) * width;
        if (!full_scale_lanczos) {
            for (size_t p = first; p < first + count; ++p) {
                warp_sample(source, x[p], y[p], out, row_start + p, band_stride, valid,
                            valid_stride);
            }
            continue;
        }
        lanczos.map(x.data() + first, y.data() + first);
        for (size_t k = 0; k < count; ++k) {
            warp_sample(source, x[first + k], y[first + k], out, row_start + first + k, band_stride,
                        valid, valid_stride, lanczos.weights() + 2 * kLanczosTaps * k);
        }
    }
}

// warp_area_pixel's values, with each row of corners worked out once for the two rows of pixels
// it bounds, and mode and the order statistics ranked by sorting.
void warp_area_rows_on_cpu(const WarpLattice& corners, const WarpSource& source, int32_t y0,
                           int32_t rows, ColumnSpan columns, float* out, uint64_t band_stride,
                           uint8_t* valid, uint64_t valid_stride) {
    gpu::FlushToZeroScope flush;
    const size_t points = size_t(corners.out_width);
    RowPositions positions(corners);
    std::vector<double> top_x(points), top_y(points), bottom_x(points), bottom_y(points);
    std::vector<RankedValue> ranked;
    const SortingAreaSampler sample{&ranked};
    positions.map(y0, top_x.data(), top_y.data());
    for (int32_t y_local = 0; y_local < rows; ++y_local) {
        positions.map(y0 + y_local + 1, bottom_x.data(), bottom_y.data());
        const uint64_t row_start = uint64_t(y_local) * uint64_t(points - 1);
        for (size_t x = size_t(columns.first); x < size_t(columns.end); ++x) {
            const PixelCorners quad{{top_x[x], top_x[x + 1], bottom_x[x + 1], bottom_x[x]},
                                    {top_y[x], top_y[x + 1], bottom_y[x + 1], bottom_y[x]}};
            warp_area_sample(source, quad, out, row_start + x, band_stride, valid, valid_stride,
                             sample);
        }
        top_x.swap(bottom_x);
        top_y.swap(bottom_y);
    }
}

}  // namespace

void launch_warp(const WarpLattice& lattice, const WarpSource& source, int32_t y0, int32_t rows,
                 float* out, uint64_t band_stride, uint8_t* valid, uint64_t valid_stride,
                 [[maybe_unused]] const gpu::Stream& stream) {
    const bool area = is_area_method(source.resampling);
    // An area method's lattice is over the pixel corners, one more than the pixels.
    const int32_t row_pixels = lattice.out_width - (area ? 1 : 0);
    if (rows <= 0 || row_pixels <= 0) {
        return;
    }
    const int32_t first = std::clamp(lattice.first_column, 0, row_pixels);
    const ColumnSpan columns{first, std::clamp(lattice.last_column, first - 1, row_pixels - 1) + 1};
    if (columns.end <= columns.first) {
        return;
    }
#if GRIDMILL_HAS_CUDA
    if (stream.backend == gpu::Backend::cuda) {
        launch_warp_cuda(lattice, source, y0, rows, columns, out, band_stride, valid, valid_stride,
                         stream.handle);
        return;
    }
#endif
    if (area) {
        warp_area_rows_on_cpu(lattice, source, y0, rows, columns, out, band_stride, valid,
                              valid_stride);
        return;
    }
    warp_rows_on_cpu(lattice, source, y0, rows, columns, out, band_stride, valid, valid_stride);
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
