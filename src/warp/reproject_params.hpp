#pragma once
// The parameters of one recorded reprojection, as the target grid and the warp read them.

#include <cstdint>
#include <string>

#include "warp/resampling.hpp"

namespace gridmill::warp {

// ReprojectParams::overviews beside a level number (0 = the first overview): the level gdalwarp's
// -ovr AUTO reads, or always the full resolution (-ovr NONE).
inline constexpr int32_t kOverviewsAuto = -2;
inline constexpr int32_t kOverviewsNone = -1;

struct ReprojectParams {
    std::string target_crs;
    double res_x = 0.0;
    double res_y = 0.0;
    Resampling resampling = Resampling::bilinear;
    double nodata = -9999.0;
    bool has_extent = false;
    double te_xmin = 0.0;
    double te_ymin = 0.0;
    double te_xmax = 0.0;
    double te_ymax = 0.0;
    int32_t overviews = kOverviewsAuto;
};

// The parameters as recorded: the resampling by resampling_from_name (which throws for an unknown
// name); the extent counts only when te_xmin or te_xmax is non-zero. Finite resolutions must both
// be positive or both 0 (derived from the source), else std::invalid_argument "res_x and res_y must
// both be positive, or both left out (got res_x=30, res_y=0)"; non-finite ones are refused when
// the grid is computed.
ReprojectParams make_reproject_params(const std::string& target_crs, double res_x, double res_y,
                                      const std::string& resampling, double nodata, double te_xmin,
                                      double te_ymin, double te_xmax, double te_ymax);

}  // namespace gridmill::warp
