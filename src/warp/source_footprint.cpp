#include "warp/source_footprint.hpp"

#include <algorithm>
#include <cmath>

#include "source/gdal_errors.hpp"
#include "warp/pole_coverage.hpp"

namespace gridmill::warp {
namespace {

// 100 intervals per side: a multiple of the 20 that gdalwarp samples, so every point it looks at
// is one of ours and our extent holds its suggestion.
constexpr int kSamplesPerSide = 101;

void add_pixel_point(SamplePoints& points, const source::RasterGrid& source, double column,
                     double row) {
    const auto& gt = source.geotransform;
    points.x.push_back(gt[0] + column * gt[1] + row * gt[2]);
    points.y.push_back(gt[3] + column * gt[4] + row * gt[5]);
}

// Position `step` of `steps` intervals across `size` pixels; the last lands exactly on `size`.
double position(int step, int steps, int32_t size) {
    return double(size) * double(step) / double(steps);
}

}  // namespace

SamplePoints edge_points(const source::RasterGrid& source, int per_edge) {
    SamplePoints points;
    const int steps = per_edge - 1;
    for (int step = 0; step <= steps; ++step) {
        const double column = position(step, steps, source.width);
        const double row = position(step, steps, source.height);
        add_pixel_point(points, source, column, 0.0);            // top
        add_pixel_point(points, source, column, source.height);  // bottom
        add_pixel_point(points, source, 0.0, row);               // left
        add_pixel_point(points, source, source.width, row);      // right
    }
    return points;
}

SamplePoints lattice_points(const source::RasterGrid& source, int per_side) {
    SamplePoints points;
    const int steps = per_side - 1;
    for (int row_step = 0; row_step <= steps; ++row_step) {
        for (int column_step = 0; column_step <= steps; ++column_step) {
            add_pixel_point(points, source, position(column_step, steps, source.width),
                            position(row_step, steps, source.height));
        }
    }
    return points;
}

MappedExtent mapped_extent(OGRCoordinateTransformation& transform, SamplePoints points) {
    const size_t count = points.x.size();
    std::vector<int> success(count, 0);
    {
        // PROJ reports every point outside its projection's domain; those points are expected.
        source::QuietGdalErrors quiet;
        transform.Transform(count, points.x.data(), points.y.data(), nullptr, success.data());
    }
    MappedExtent mapped;
    mapped.every_point_mapped = true;
    for (size_t k = 0; k < count; ++k) {
        const double x = points.x[k];
        const double y = points.y[k];
        if (!success[k] || !std::isfinite(x) || !std::isfinite(y)) {
            mapped.every_point_mapped = false;
            continue;
        }
        mapped.extent =
            mapped.extent
                ? Extent{std::min(mapped.extent->xmin, x), std::min(mapped.extent->ymin, y),
                         std::max(mapped.extent->xmax, x), std::max(mapped.extent->ymax, y)}
                : Extent{x, y, x, y};
    }
    return mapped;
}

std::optional<Extent> source_footprint(OGRCoordinateTransformation& transform,
                                       const source::RasterGrid& source) {
    const MappedExtent edges = mapped_extent(transform, edge_points(source, kSamplesPerSide));
    // The lattice holds every edge point as well.
    const std::optional<Extent> extent =
        edges.every_point_mapped
            ? edges.extent
            : mapped_extent(transform, lattice_points(source, kSamplesPerSide)).extent;
    return with_covered_poles(extent, transform, source);
}

}  // namespace gridmill::warp
