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

// Whether each point maps to finite coordinates (the points stay as they are).
std::vector<bool> points_that_map(OGRCoordinateTransformation& transform, SamplePoints points) {
    const size_t count = points.x.size();
    std::vector<int> success(count, 0);
    {
        source::QuietGdalErrors quiet;
        transform.Transform(count, points.x.data(), points.y.data(), nullptr, success.data());
    }
    std::vector<bool> maps(count);
    for (size_t k = 0; k < count; ++k) {
        maps[k] = success[k] && std::isfinite(points.x[k]) && std::isfinite(points.y[k]);
    }
    return maps;
}

Extent united(const std::optional<Extent>& a, const std::optional<Extent>& b) {
    if (!a || !b) {
        return a ? *a : *b;
    }
    return Extent{std::min(a->xmin, b->xmin), std::min(a->ymin, b->ymin),
                  std::max(a->xmax, b->xmax), std::max(a->ymax, b->ymax)};
}

}  // namespace

SamplePoints domain_edge_points(OGRCoordinateTransformation& transform,
                                const source::RasterGrid& source, int per_side) {
    // Pixel positions of the lattice, row by row.
    const int steps = per_side - 1;
    std::vector<double> columns, rows;
    for (int row_step = 0; row_step <= steps; ++row_step) {
        for (int column_step = 0; column_step <= steps; ++column_step) {
            columns.push_back(position(column_step, steps, source.width));
            rows.push_back(position(row_step, steps, source.height));
        }
    }
    const auto to_crs = [&](const std::vector<double>& c, const std::vector<double>& r) {
        SamplePoints points;
        for (size_t k = 0; k < c.size(); ++k) {
            add_pixel_point(points, source, c[k], r[k]);
        }
        return points;
    };
    const std::vector<bool> maps = points_that_map(transform, to_crs(columns, rows));

    // Each pair of neighbours of which one maps: the mapping end and the failing end.
    std::vector<double> good_c, good_r, bad_c, bad_r;
    const auto pair = [&](size_t a, size_t b) {
        if (maps[a] != maps[b]) {
            const size_t good = maps[a] ? a : b;
            const size_t bad = maps[a] ? b : a;
            good_c.push_back(columns[good]);
            good_r.push_back(rows[good]);
            bad_c.push_back(columns[bad]);
            bad_r.push_back(rows[bad]);
        }
    };
    for (int row_step = 0; row_step <= steps; ++row_step) {
        for (int column_step = 0; column_step <= steps; ++column_step) {
            const size_t k = size_t(row_step) * size_t(per_side) + size_t(column_step);
            if (column_step < steps) {
                pair(k, k + 1);
            }
            if (row_step < steps) {
                pair(k, k + size_t(per_side));
            }
        }
    }
    // Halving every interval together, one transformation per round, down to a millionth of
    // the lattice's spacing.
    constexpr int kRounds = 20;
    std::vector<double> middle_c(good_c.size()), middle_r(good_c.size());
    for (int round = 0; round < kRounds && !good_c.empty(); ++round) {
        for (size_t k = 0; k < good_c.size(); ++k) {
            middle_c[k] = 0.5 * (good_c[k] + bad_c[k]);
            middle_r[k] = 0.5 * (good_r[k] + bad_r[k]);
        }
        const std::vector<bool> middle_maps =
            points_that_map(transform, to_crs(middle_c, middle_r));
        for (size_t k = 0; k < good_c.size(); ++k) {
            (middle_maps[k] ? good_c : bad_c)[k] = middle_c[k];
            (middle_maps[k] ? good_r : bad_r)[k] = middle_r[k];
        }
    }
    return to_crs(good_c, good_r);
}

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
    if (edges.every_point_mapped) {
        return with_covered_poles(edges.extent, transform, source);
    }
    // The lattice holds every edge point as well. The part of the raster that maps ends between
    // lattice points (a geostationary disk's limb): its edge is found between them.
    const std::optional<Extent> inside =
        mapped_extent(transform, lattice_points(source, kSamplesPerSide)).extent;
    const std::optional<Extent> limit =
        mapped_extent(transform, domain_edge_points(transform, source, kSamplesPerSide)).extent;
    const std::optional<Extent> extent =
        inside || limit ? std::optional<Extent>(united(inside, limit)) : std::nullopt;
    return with_covered_poles(extent, transform, source);
}

}  // namespace gridmill::warp
