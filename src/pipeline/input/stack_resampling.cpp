/*
 * Maps rows of the stack grid to positions in a file and resamples the file's pixels there.
 * plan_stack_resampling settles once what depends on the two grids and the method, and
 * open_resampled_file adds a worker's transform, nodata and buffers. For each window
 * map_stack_rows comes first, storing positions in the ResampledFile and returning the part of the
 * file to read; warp_stack_rows then needs that part's pixels and the same stack window. Both
 * write to the ResampledFile, so two threads cannot share one.
 */
#include "pipeline/input/stack_resampling.hpp"

#include <algorithm>

#include "gpu/device.hpp"
#include "warp/corner_grid.hpp"
#include "warp/warp_kernel.hpp"
#include "warp/warp_pixel.hpp"

namespace gridmill::pipeline {

StackResampling plan_stack_resampling(const source::RasterGrid& file,
                                      const source::RasterGrid& stack, warp::Resampling method) {
    StackResampling plan;
    plan.method = method;
    plan.grid = stack;
    // Area methods work from the corners of a pixel, the others from one position per pixel. The
    // spacing is chosen on this same grid because map_stack_rows applies it there.
    plan.lattice_grid = warp::is_area_method(method) ? warp::corner_grid(stack) : stack;
    plan.spacing =
        warp::choose_lattice_spacing(warp::create_warp_transform(file, plan.lattice_grid),
                                     plan.lattice_grid.width, plan.lattice_grid.height);
    // Measured against the stack grid itself, not the corner grid, whatever the method.
    plan.scale = warp::kernel_scale(warp::create_warp_transform(file, stack), stack.width,
                                    stack.height, file.width, file.height);
    plan.margin = warp::kernel_reach(method, plan.scale);
    return plan;
}

ResampledFile open_resampled_file(const StackResampling& plan, const source::RasterGrid& file,
                                  const std::vector<std::optional<double>>& band_nodata) {
    ResampledFile resampled;
    resampled.transform = warp::create_warp_transform(file, plan.lattice_grid);
    for (const std::optional<double>& nodata : band_nodata) {
        // The 0 is only a placeholder; band_has_nodata tells it apart from a real nodata of 0.
        resampled.band_nodata.push_back(nodata ? float(*nodata) : 0.0f);
        resampled.band_has_nodata.push_back(nodata ? 1 : 0);
    }
    return resampled;
}

source::RasterWindow map_stack_rows(const StackResampling& plan, ResampledFile& file,
                                    int32_t file_width, int32_t file_height,
                                    const source::RasterWindow& window) {
    const int32_t y0 = window.y_off;
    const int32_t rows = window.height;
    // The lattice rows whose cells hold the rows; an area method's lattice holds their corners,
    // down to the bottom corners of the last row.
    const source::RasterGrid& lattice = plan.lattice_grid;
    const bool area = warp::is_area_method(plan.method);
    int32_t first_cell = 0, last_cell = 0;
    double fraction = 0.0;
    // Only the cell numbers matter here; `fraction` is overwritten and never read.
    warp::lattice_cell(y0, lattice.height, plan.spacing.y, &first_cell, &fraction);
    // For 4 rows from row 10, pixel rows end at 13 but their corners at 14, so an area method
    // looks up one row further.
    warp::lattice_cell(area ? y0 + rows : y0 + rows - 1, lattice.height, plan.spacing.y, &last_cell,
                       &fraction);
    // Cell c lies between node rows c and c + 1, so cells 1 to 3 need nodes 1 to 4: 3 + 2 - 1 = 4
    // rows. The minimum stops at the lattice's last node row.
    const int32_t node_rows =
        std::min(last_cell + 2, warp::lattice_nodes(lattice.height, plan.spacing.y)) - first_cell;
    warp::map_lattice_rows(file.transform, lattice.width, lattice.height, plan.spacing, first_cell,
                           node_rows, file.node_x, file.node_y);
    // Runs after map_lattice_rows, which fills the node positions passed in here.
    warp::map_exact_cells(file.transform, lattice.width, lattice.height, plan.spacing, first_cell,
                          node_rows, file.node_x, file.node_y, file.exact);
    // The last column is inclusive, and an area method needs one more for the right-hand corners
    // of the last pixel.
    return warp::columns_source_window(file.node_x, file.node_y, lattice.width, plan.spacing.x,
                                       window.x_off,
                                       window.x_off + window.width - 1 + (area ? 1 : 0), file.exact,
                                       file_width, file_height, plan.margin);
}

void warp_stack_rows(const StackResampling& plan, ResampledFile& file, int32_t file_width,
                     int32_t file_height, const source::RasterWindow& window, const float* pixels,
                     const source::RasterWindow& stack_window) {
    const int32_t y0 = stack_window.y_off;
    const int32_t rows = stack_window.height;
    const source::RasterGrid& lattice_grid = plan.lattice_grid;
    int32_t first_cell = 0;
    double fraction = 0.0;
    // Repeats the lookup of map_stack_rows, so first_row names the row that node_x and node_y
    // really start at; another window's positions would be taken for the wrong rows.
    warp::lattice_cell(y0, lattice_grid.height, plan.spacing.y, &first_cell, &fraction);
    warp::WarpLattice lattice;
    lattice.map_x = file.node_x.data();
    lattice.map_y = file.node_y.data();
    lattice.columns = warp::lattice_nodes(lattice_grid.width, plan.spacing.x);
    lattice.first_row = first_cell;
    lattice.step_x = plan.spacing.x;
    lattice.step_y = plan.spacing.y;
    lattice.out_width = lattice_grid.width;
    lattice.out_height = lattice_grid.height;
    lattice.exact_offset = file.exact.offsets.data();
    lattice.exact_x = file.exact.x.data();
    lattice.exact_y = file.exact.y.data();
    lattice.first_column = stack_window.x_off;
    // Inclusive, and counted in output pixels, so there is no extra corner column: a window at
    // 200, 100 wide, ends at 299.
    lattice.last_column = stack_window.x_off + stack_window.width - 1;

    const int32_t band_count = int32_t(file.band_nodata.size());
    warp::WarpSource source;
    source.pixels = pixels;
    source.width = window.width;
    source.height = window.height;
    source.x_off = window.x_off;
    source.y_off = window.y_off;
    source.raster_width = file_width;
    source.raster_height = file_height;
    source.band_count = band_count;
    source.band_nodata = file.band_nodata.data();
    source.band_has_nodata = file.band_has_nodata.data();
    source.any_nodata = std::find(file.band_has_nodata.begin(), file.band_has_nodata.end(), 1) !=
                        file.band_has_nodata.end();
    source.resampling = plan.method;
    source.scale_x = plan.scale.x;
    source.scale_y = plan.scale.y;

    // A plane spans the full stack grid width, not the window's or the corner grid's, which is the
    // layout read_resampled indexes.
    const uint64_t plane = uint64_t(plan.grid.width) * uint64_t(rows);
    file.rows.resize(plane * uint64_t(band_count));
    // Cleared on each call, while `rows` may keep values of an earlier window: a value in `rows`
    // counts only where `valid` is set.
    file.valid.assign(plane * uint64_t(band_count), 0);
    // On the host whatever the device: the stack's planes are read on the host.
    warp::launch_warp(lattice, source, y0, rows, file.rows.data(), plane, file.valid.data(), plane,
                      gpu::Stream{});
}

}  // namespace gridmill::pipeline
