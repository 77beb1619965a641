#pragma once
// Resampling a stack file that does not lie on the stack grid's lattice (a 20 m band in a stack of
// 10 m bands) onto it, exactly as a reprojection of the file to the stack grid: the same lattice
// of positions, kernel scale and per-pixel warp functions, computed for the whole grid, so that
// no pixel depends on the windows read.

#include <cstdint>
#include <optional>
#include <vector>

#include "source/raster_grid.hpp"
#include "source/raster_window.hpp"
#include "warp/kernel_scale.hpp"
#include "warp/resampling.hpp"
#include "warp/warp_transform.hpp"

namespace gridmill::pipeline {

// What every worker shares for one file, computed once per execution.
struct StackResampling {
    warp::Resampling method = warp::Resampling::nearest;
    source::RasterGrid grid;          // the stack grid
    source::RasterGrid lattice_grid;  // the stack grid, or for an area method its corner grid
    warp::LatticeSpacing spacing;
    warp::KernelScale scale;
    int32_t margin = 1;  // file pixels read around the positions
};

StackResampling plan_stack_resampling(const source::RasterGrid& file,
                                      const source::RasterGrid& stack, warp::Resampling method);

// A worker's transformation and buffers for one resampled file. `rows` holds the warped rows of
// the stack grid, band after band; `valid` whether each has a value.
struct ResampledFile {
    warp::WarpTransform transform;
    std::vector<double> node_x, node_y;
    warp::ExactCells exact;
    std::vector<float> rows;
    std::vector<uint8_t> valid;
    std::vector<float> band_nodata;
    std::vector<int32_t> band_has_nodata;
};

// The worker's state for the file of grid `file` whose bands `band_nodata` (one per band read)
// are read.
ResampledFile open_resampled_file(const StackResampling& plan, const source::RasterGrid& file,
                                  const std::vector<std::optional<double>>& band_nodata);

// Maps the positions of the rows of `window` (of the stack grid) and returns the window of the
// file (of file_width × file_height pixels) that the values of its columns read; empty when they
// read none.
source::RasterWindow map_stack_rows(const StackResampling& plan, ResampledFile& file,
                                    int32_t file_width, int32_t file_height,
                                    const source::RasterWindow& window);

// Warps the pixels of `stack_window` (of the stack grid, mapped by map_stack_rows) from
// `pixels`, the file's `window` with one plane per band read, into whole rows of `file.rows` and
// `file.valid`; the rows' other columns are left without a value.
void warp_stack_rows(const StackResampling& plan, ResampledFile& file, int32_t file_width,
                     int32_t file_height, const source::RasterWindow& window, const float* pixels,
                     const source::RasterWindow& stack_window);

}  // namespace gridmill::pipeline
