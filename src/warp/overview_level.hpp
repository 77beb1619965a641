#pragma once
// Which of the source's overview levels a reprojection reads: the one gdalwarp reads for the same
// target grid, so that a coarse target costs a coarse read and gives gdalwarp's pixels.

#include <cstdint>
#include <vector>

#include "warp/warp_transform.hpp"

namespace gridmill::warp {

// The level read for an output grid out_width × out_height (0 = the first overview, −1 the full
// resolution), as gdalwarp chooses it for `requested` (ReprojectParams::overviews):
// kOverviewsNone reads the full resolution; a level number reads that level, or the last one
// when there are fewer; kOverviewsAuto compares the source pixels per output pixel along x (the
// source span of a 10 × 10 lattice over the output grid, edges included, over its width) with
// each level's reduction (full width over level width) and reads the finest level whose next one
// reduces more than the grid does, or the level within 0.1 of it.
int32_t choose_overview_level(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                              int32_t source_width, const std::vector<int32_t>& overview_widths,
                              int32_t requested);

}  // namespace gridmill::warp
