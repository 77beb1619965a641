#pragma once
// The parameters of one recorded reprojection, as the target grid and the warp read them.

#include <string>

#include "warp/resampling.hpp"

namespace gridmill::warp {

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
};

// The parameters as recorded: the resampling by resampling_from_name ("nearest" exactly selects
// nearest neighbour, anything else bilinear); the extent counts only when te_xmin or te_xmax is
// non-zero.
ReprojectParams make_reproject_params(const std::string& target_crs, double res_x, double res_y,
                                      const std::string& resampling, double nodata, double te_xmin,
                                      double te_ymin, double te_xmax, double te_ymax);

}  // namespace gridmill::warp
