/*
 * Widens a geographic target extent when a pole falls within the source raster. with_covered_poles
 * inverts the transformation, tests both poles through inside_source, and merges a full-width line
 * at the pole's latitude for those that hit. When the target is not geographic or no inverse
 * exists, the extent comes back as it was given.
 */
#include "warp/pole_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include <gdal_alg.h>

#include "source/gdal_errors.hpp"
#include "warp/warp_transform.hpp"

namespace gridmill::warp {
namespace {

// Whether the target-CRS point (x, y) maps back to a position on or inside the source raster.
bool inside_source(OGRCoordinateTransformation& inverse, const source::RasterGrid& source, double x,
                   double y) {
    int success = 0;
    {
        source::QuietGdalErrors quiet;
        // Transform writes its result over x and y, so from here on they are source CRS
        // coordinates.
        inverse.Transform(1, &x, &y, nullptr, &success);
    }
    double pixel_of[6];
    if (!success || !std::isfinite(x) || !std::isfinite(y) ||
        !GDALInvGeoTransform(const_cast<double*>(source.geotransform.data()), pixel_of)) {
        return false;
    }
    // The inverted geotransform gives fractional pixel positions. Both bounds are inclusive, so a
    // pole exactly on the raster's outer edge counts as inside.
    const double column = pixel_of[0] + x * pixel_of[1] + y * pixel_of[2];
    const double row = pixel_of[3] + x * pixel_of[4] + y * pixel_of[5];
    return column >= 0.0 && column <= source.width && row >= 0.0 && row <= source.height;
}

// Without an earlier extent the pole's line stands alone, so a pole can supply an extent where no
// sampled point did.
Extent merged(const std::optional<Extent>& extent, const Extent& more) {
    if (!extent) {
        return more;
    }
    return Extent{std::min(extent->xmin, more.xmin), std::min(extent->ymin, more.ymin),
                  std::max(extent->xmax, more.xmax), std::max(extent->ymax, more.ymax)};
}

}  // namespace

std::optional<Extent> with_covered_poles(std::optional<Extent> extent,
                                         OGRCoordinateTransformation& forward,
                                         const source::RasterGrid& source) {
    const OGRSpatialReference* target_crs = forward.GetTargetCS();
    if (!target_crs || !target_crs->IsGeographic()) {
        return extent;
    }
    const std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> inverse(
        forward.GetInverse());
    if (!inverse) {
        return extent;
    }
    // In the target's angular unit: degrees, grads or radians.
    const double half_turn = std::numbers::pi / target_crs->GetAngularUnits(nullptr);
    // GetAngularUnits gives radians per unit, so for degrees half_turn is 180 and the poles lie at
    // 90 and -90.
    for (const double pole_latitude : {half_turn / 2.0, -half_turn / 2.0}) {
        if (inside_source(*inverse, source, 0.0, pole_latitude)) {
            // The added extent has no height: -60 to 70 by 55 to 80 degrees becomes -180 to 180 by
            // 55 to 90 at the north pole.
            extent = merged(extent, Extent{-half_turn, pole_latitude, half_turn, pole_latitude});
        }
    }
    return extent;
}

}  // namespace gridmill::warp
