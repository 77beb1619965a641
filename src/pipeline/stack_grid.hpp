#pragma once
// The one grid a band stack's files are brought onto, and where each file lies on it.

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/chain.hpp"
#include "source/raster_grid.hpp"

namespace gridmill::pipeline {

// Where a file's pixels lie on the stack grid: on its lattice, file pixel (0, 0) is stack pixel
// (x_off, y_off); off it, the file is resampled.
struct StackPlacement {
    bool on_lattice = true;
    int32_t x_off = 0;
    int32_t y_off = 0;
};

struct StackGrid {
    source::RasterGrid grid;
    std::vector<StackPlacement> placements;  // one per file, in order
};

// The grid of `options` over files whose paths are `paths` and grids `grids`: by default the
// lattice of the first file of the finest resolution, extended to the union of the extents;
// `resolution` and `bounds` choose another, as gdalwarp's -tr and -te do. Throws
// std::invalid_argument naming the files for files in different CRSs, with rotated grids, or
// where some have no georeferencing and the others differ.
StackGrid compute_stack_grid(const std::vector<std::string>& paths,
                             const std::vector<source::RasterGrid>& grids,
                             const StackGridOptions& options);

}  // namespace gridmill::pipeline
