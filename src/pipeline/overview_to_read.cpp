/*
 * Picks the raster a warp should read by handing the overview widths to
 * warp::choose_overview_level and returning the matching SourceInfo.
 */
#include "pipeline/overview_to_read.hpp"

#include <utility>
#include <vector>

#include "warp/overview_level.hpp"
#include "warp/warp_transform.hpp"

namespace gridmill::pipeline {

source::SourceInfo overview_to_read(source::SourceInfo full, const source::RasterGrid& target,
                                    int32_t requested) {
    if (full.overviews.empty()) {
        return full;
    }
    std::vector<int32_t> widths;
    for (const source::SourceInfo& overview : full.overviews) {
        widths.push_back(overview.grid.width);
    }
    // The level indexes widths, so widths must keep the order of full.overviews: 1 selects the
    // second overview, and a negative level selects full resolution.
    const int32_t level =
        warp::choose_overview_level(warp::create_warp_transform(full.grid, target), target.width,
                                    target.height, full.grid.width, widths, requested);
    return level < 0 ? std::move(full) : std::move(full.overviews[size_t(level)]);
}

}  // namespace gridmill::pipeline
