#pragma once

#include "source/source_info.hpp"
#include "warp/reproject_params.hpp"

namespace gridmill::warp {

// The output grid of a reprojection of `source` with `params`.
source::SourceInfo compute_target_grid(const source::SourceInfo& source,
                                       const ReprojectParams& params);

}  // namespace gridmill::warp
