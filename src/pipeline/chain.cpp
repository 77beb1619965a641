/*
 * Derives new chains from existing ones and works out the grid a chain's output lies on. An
 * operation is appended to a copy, so a chain already handed out stays as it was.
 */
#include "pipeline/chain.hpp"

#include <algorithm>
#include <stdexcept>

#include "warp/target_grid.hpp"

namespace gridmill::pipeline {

std::shared_ptr<Chain> with_op(const Chain& chain, ChainOp op) {
    auto derived = std::make_shared<Chain>(chain);
    derived->ops.push_back(std::move(op));
    return derived;
}

const ReprojectParams* first_reprojection(const std::vector<ChainOp>& ops) {
    for (const ChainOp& op : ops) {
        if (op.kind == ChainOpKind::Reproject) {
            // Points into `ops`, so it holds only while that vector lives unchanged.
            return &op.reproject;
        }
    }
    return nullptr;
}

source::RasterGrid output_grid(const Chain& chain, const source::RasterGrid& source) {
    const auto reprojections =
        std::count_if(chain.ops.begin(), chain.ops.end(),
                      [](const ChainOp& op) { return op.kind == ChainOpKind::Reproject; });
    // Counted first, because first_reprojection would pass over a second one silently.
    if (reprojections > 1) {
        throw std::runtime_error("Only one reproject() per chain is supported");
    }
    const ReprojectParams* reprojection = first_reprojection(chain.ops);
    if (!reprojection) {
        return source;
    }
    if (source.crs_wkt.empty()) {
        // A stack is named by its first file.
        const std::string& path = chain.stack.empty() ? chain.path : chain.stack.front().path;
        throw std::runtime_error(path + " has no CRS: reproject() needs one");
    }
    return warp::compute_target_grid(source, *reprojection);
}

}  // namespace gridmill::pipeline
