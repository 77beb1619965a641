#include "warp/reproject_params.hpp"

namespace gridmill::warp {

ReprojectParams make_reproject_params(const std::string& target_crs, double res_x, double res_y,
                                      const std::string& resampling, double nodata, double te_xmin,
                                      double te_ymin, double te_xmax, double te_ymax) {
    ReprojectParams params;
    params.target_crs = target_crs;
    params.res_x = res_x;
    params.res_y = res_y;
    params.resampling = resampling_from_name(resampling);
    params.nodata = nodata;
    // A NaN compares unequal to 0.0 and so counts as given.
    params.has_extent = te_xmin != 0.0 || te_xmax != 0.0;
    if (params.has_extent) {
        params.te_xmin = te_xmin;
        params.te_ymin = te_ymin;
        params.te_xmax = te_xmax;
        params.te_ymax = te_ymax;
    }
    return params;
}

}  // namespace gridmill::warp
