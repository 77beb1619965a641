#pragma once
// The level of a source that a warp to a target grid reads: its full resolution, or the overview
// level gdalwarp reads for the same target, so that a coarse target costs a coarse read.

#include <cstdint>

#include "source/raster_grid.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// `full` itself, or the overview level warp::choose_overview_level picks for a warp of it to
// `target` under `requested` (ReprojectParams::overviews), which is a raster of its own.
source::SourceInfo overview_to_read(source::SourceInfo full, const source::RasterGrid& target,
                                    int32_t requested);

}  // namespace gridmill::pipeline
