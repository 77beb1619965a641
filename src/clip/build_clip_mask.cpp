/*
 * Turns polygons given as GeoJSON text into column spans per output row and merges them into a
 * mask. The text is parsed into geometries, these are reprojected in place if a CRS was given, and
 * each ring is mapped through the inverse geotransform to pixel coordinates for rasterize_polygon.
 * Reprojection has to come first, since the inverse geotransform expects coordinates in the grid's
 * CRS. The spans gather in a local RowSpans and reach the mask in the last step, so a throw in an
 * earlier step leaves the mask unchanged.
 */
#include "clip/build_clip_mask.hpp"

#include <gdal.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "clip/clip_geojson.hpp"
#include "clip/rasterize_polygon.hpp"
#include "source/gdal_errors.hpp"

namespace gridmill::clip {

namespace {

using InverseGeotransform = std::array<double, 6>;

InverseGeotransform invert_geotransform(const source::RasterGrid& grid) {
    std::array<double, 6> forward = grid.geotransform;
    InverseGeotransform inverse{};
    const bool inverted = GDALInvGeoTransform(forward.data(), inverse.data()) != 0;
    // Checked apart from GDAL's own result, so that infinite or NaN coefficients are refused too.
    bool finite = true;
    for (const double coefficient : inverse) {
        finite = finite && std::isfinite(coefficient);
    }
    if (!inverted || !finite) {
        throw std::runtime_error("Cannot clip: the output grid's geotransform is not invertible");
    }
    return inverse;
}

PixelRing to_pixel_space(const OGRLinearRing& ring, const InverseGeotransform& inv) {
    PixelRing pixels;
    pixels.reserve(static_cast<std::size_t>(ring.getNumPoints()));
    for (int i = 0; i < ring.getNumPoints(); ++i) {
        const double x = ring.getX(i);
        const double y = ring.getY(i);
        // With the geotransform {100, 10, 0, 200, 0, -10} the inverse is {-10, 0.1, 0, 20, 0,
        // -0.1}, so the point (125, 170) lands at x = 2.5, y = 3: the middle of column 2, on the
        // top edge of row 3.
        const PixelPoint point{inv[0] + x * inv[1] + y * inv[2], inv[3] + x * inv[4] + y * inv[5]};
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
            throw std::runtime_error("Invalid GeoJSON for clip operation.");
        }
        pixels.push_back(point);
    }
    return pixels;
}

void rasterize_geometry(const OGRGeometry& geometry, const InverseGeotransform& inv,
                        const source::RasterGrid& grid, RowSpans& rows) {
    // wkbFlatten drops the Z and M flags, so a polygon with heights takes the same case as a flat
    // one.
    switch (wkbFlatten(geometry.getGeometryType())) {
        case wkbPolygon: {
            std::vector<PixelRing> rings;
            for (const OGRLinearRing* ring : *geometry.toPolygon()) {
                rings.push_back(to_pixel_space(*ring, inv));
            }
            // All rings of a polygon go in one call, because interior rings can only act as holes
            // when seen together with the exterior one.
            rasterize_polygon(rings, grid.width, grid.height, rows);
            break;
        }
        case wkbMultiPolygon:
        case wkbGeometryCollection:
            for (const OGRGeometry* member : *geometry.toGeometryCollection()) {
                rasterize_geometry(*member, inv, grid, rows);
            }
            break;
        default:
            break;  // points and lines enclose no area
    }
}

// Moves the polygons from `polygon_crs` into the grid's CRS. Each call owns its spatial
// references and transformation: OSR objects are not shared between threads.
void transform_to_grid_crs(const std::vector<OGRGeometryUniquePtr>& geometries,
                           const std::string& polygon_crs, const source::RasterGrid& grid) {
    source::QuietGdalErrors quiet;
    OGRSpatialReference from;
    // Keeps x as longitude and y as latitude, the order GeoJSON uses, even for a CRS such as
    // EPSG:4326 that officially puts latitude first. Both ends need the setting, or the axes would
    // be swapped on one side.
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (from.SetFromUserInput(polygon_crs.c_str()) != OGRERR_NONE) {
        throw std::invalid_argument("Invalid clip CRS: " + polygon_crs);
    }
    if (grid.crs_wkt.empty()) {
        throw std::runtime_error("Cannot clip from " + polygon_crs +
                                 ": the output grid has no CRS");
    }
    OGRSpatialReference to;
    to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (to.importFromWkt(grid.crs_wkt.c_str()) != OGRERR_NONE) {
        throw std::runtime_error("Cannot clip from " + polygon_crs +
                                 ": the output grid's CRS cannot be read");
    }
    const std::unique_ptr<OGRCoordinateTransformation> transform(
        OGRCreateCoordinateTransformation(&from, &to));
    for (const OGRGeometryUniquePtr& geometry : geometries) {
        if (!transform || geometry->transform(transform.get()) != OGRERR_NONE) {
            throw std::runtime_error("Cannot transform the clip polygon from " + polygon_crs +
                                     " to the output grid's CRS");
        }
    }
}

}  // namespace

void build_clip_mask(const std::string& geojson, const source::RasterGrid& grid, ClipMask& mask,
                     const std::string& polygon_crs) {
    const std::vector<OGRGeometryUniquePtr> geometries = parse_clip_geojson(geojson);
    if (!polygon_crs.empty()) {
        transform_to_grid_crs(geometries, polygon_crs, grid);
    }
    const InverseGeotransform inverse = invert_geotransform(grid);
    // A negative height counts as zero rows; cast directly to size_t it would become a huge size.
    RowSpans rows(static_cast<std::size_t>(std::max(grid.height, 0)));
    for (const OGRGeometryUniquePtr& geometry : geometries) {
        rasterize_geometry(*geometry, inverse, grid, rows);
    }
    add_to_mask(mask, std::move(rows));
}

}  // namespace gridmill::clip
