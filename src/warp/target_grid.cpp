#include "warp/target_grid.hpp"

#include <memory>
#include <stdexcept>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_spatialref.h>

#include "source/gdal_errors.hpp"
#include "warp/source_footprint.hpp"
#include "warp/target_grid_size.hpp"
#include "warp/warp_transform.hpp"

namespace gridmill::warp {
namespace {

using TransformationPtr = std::unique_ptr<OGRCoordinateTransformation, TransformDeleter>;

std::string wkt_of(const OGRSpatialReference& crs) {
    char* text = nullptr;
    crs.exportToWkt(&text);
    std::string wkt = text ? text : "";
    VSIFree(text);
    return wkt;
}

TransformationPtr forward_transformation(const source::RasterGrid& source,
                                         const OGRSpatialReference& target_crs) {
    OGRSpatialReference source_crs;
    source_crs.importFromWkt(source.crs_wkt.c_str());
    source_crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    TransformationPtr transform;
    {
        source::QuietGdalErrors quiet;
        transform.reset(OGRCreateCoordinateTransformation(&source_crs, &target_crs));
    }
    if (!transform) {
        throw std::runtime_error("Cannot create forward coordinate transformation.");
    }
    return transform;
}

// The given extent, or else where the source lands in the target CRS.
Extent target_extent(const source::RasterGrid& source, OGRCoordinateTransformation& transform,
                     const ReprojectParams& params) {
    if (params.has_extent) {
        return Extent{params.te_xmin, params.te_ymin, params.te_xmax, params.te_ymax};
    }
    const std::optional<Extent> footprint = source_footprint(transform, source);
    if (!footprint) {
        throw std::runtime_error(
            "Cannot compute the target extent: no point of the source maps into " +
            params.target_crs);
    }
    return *footprint;
}

}  // namespace

source::RasterGrid compute_target_grid(const source::RasterGrid& source,
                                       const ReprojectParams& params) {
    check_grid_numbers(params);
    // Each call owns its spatial references and transformation: OSR objects are not shared
    // between threads.
    OGRSpatialReference target_crs;
    target_crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    {
        source::QuietGdalErrors quiet;
        if (target_crs.SetFromUserInput(params.target_crs.c_str()) != OGRERR_NONE) {
            throw std::runtime_error("Invalid target CRS: " + params.target_crs);
        }
    }
    // Also checked with an extent given: the warp needs the same transformation.
    const TransformationPtr transform = forward_transformation(source, target_crs);
    const Extent extent = target_extent(source, *transform, params);
    const GridSize size = target_grid_size(extent, params, source.width, source.height);

    source::RasterGrid grid;
    grid.width = size.width;
    grid.height = size.height;
    // Anchored at the top-left corner: rounding the size moves the right and bottom edges only.
    grid.geotransform = {extent.xmin, size.res_x, 0.0, extent.ymax, 0.0, -size.res_y};
    grid.has_geotransform = true;
    grid.crs_wkt = wkt_of(target_crs);
    return grid;
}

}  // namespace gridmill::warp
