#pragma once

#include "pipeline/chain.hpp"
#include "source/source_info.hpp"

namespace gridmill::warp {

// The output grid of a reprojection of `source` with `params`.
source::SourceInfo compute_target_grid(const source::SourceInfo& source,
                                       const pipeline::ReprojectParams& params);

}  // namespace gridmill::warp
