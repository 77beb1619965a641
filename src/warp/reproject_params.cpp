#include "warp/reproject_params.hpp"

#include <cmath>
#include <stdexcept>

#include "warp/target_grid_size.hpp"

namespace gridmill::warp {

ReprojectParams make_reproject_params(const std::string& target_crs, double res_x, double res_y,
                                      const std::string& resampling, double nodata, double te_xmin,
                                      double te_ymin, double te_xmax, double te_ymax) {
    const bool both_finite = std::isfinite(res_x) && std::isfinite(res_y);
    const bool both_positive = res_x > 0.0 && res_y > 0.0;
    const bool both_left_out = res_x == 0.0 && res_y == 0.0;
    if (both_finite && !both_positive && !both_left_out) {
        // GDAL's negative y resolution, or one value alone, would otherwise give a grid the
        // caller did not ask for.
        throw std::invalid_argument(
            "res_x and res_y must both be positive, or both left out (got res_x=" +
            number_text(res_x) + ", res_y=" + number_text(res_y) + ")");
    }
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
