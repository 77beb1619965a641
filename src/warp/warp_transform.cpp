#include "warp/warp_transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "warp/warp_pixel.hpp"

namespace gridmill::warp {

void TransformDeleter::operator()(OGRCoordinateTransformation* transform) const {
    OGRCoordinateTransformation::DestroyCT(transform);
}

WarpTransform create_warp_transform(const source::SourceInfo& source,
                                    const source::SourceInfo& target) {
    OGRSpatialReference source_crs;
    OGRSpatialReference target_crs;
    source_crs.importFromWkt(source.crs_wkt.c_str());
    target_crs.importFromWkt(target.crs_wkt.c_str());
    source_crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target_crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    WarpTransform warp;
    {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        warp.transform.reset(OGRCreateCoordinateTransformation(&target_crs, &source_crs));
        CPLPopErrorHandler();
    }
    if (!warp.transform) {
        throw std::runtime_error("Cannot create coordinate transformation for warp.");
    }
    if (!GDALInvGeoTransform(const_cast<double*>(source.geotransform.data()),
                             warp.source_inverse_geotransform.data())) {
        throw std::runtime_error("Cannot create coordinate transformation for warp.");
    }
    warp.target_geotransform = target.geotransform;
    return warp;
}

void map_to_source(const WarpTransform& warp, double* x, double* y, size_t n) {
    const auto& t = warp.target_geotransform;
    for (size_t k = 0; k < n; ++k) {
        const double column = x[k];
        const double row = y[k];
        x[k] = t[0] + column * t[1] + row * t[2];
        y[k] = t[3] + column * t[4] + row * t[5];
    }
    std::vector<int> success(n, 0);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    warp.transform->Transform(int(n), x, y, nullptr, success.data());
    CPLPopErrorHandler();
    const auto& inverse = warp.source_inverse_geotransform;
    constexpr double kFailed = std::numeric_limits<double>::quiet_NaN();
    for (size_t k = 0; k < n; ++k) {
        if (!success[k] || !std::isfinite(x[k]) || !std::isfinite(y[k])) {
            x[k] = kFailed;
            y[k] = kFailed;
            continue;
        }
        const double wx = x[k];
        const double wy = y[k];
        x[k] = inverse[0] + wx * inverse[1] + wy * inverse[2];
        y[k] = inverse[3] + wx * inverse[4] + wy * inverse[5];
    }
}

void map_lattice_rows(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                      int32_t step, int32_t first_row, int32_t rows, std::vector<double>& x,
                      std::vector<double>& y) {
    const int32_t columns = lattice_nodes(out_width, step);
    x.resize(size_t(columns) * size_t(rows));
    y.resize(x.size());
    for (int32_t j = 0; j < rows; ++j) {
        const double row = lattice_position(first_row + j, out_height, step) + 0.5;
        for (int32_t i = 0; i < columns; ++i) {
            const size_t k = size_t(j) * size_t(columns) + size_t(i);
            x[k] = lattice_position(i, out_width, step) + 0.5;
            y[k] = row;
        }
    }
    map_to_source(warp, x.data(), y.data(), x.size());
}

namespace {

// The largest distance between the exact position of sampled cells' centres and the bilinear
// interpolation of their corners; cells with a failed point are left out.
double lattice_error(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                     int32_t step) {
    constexpr int32_t kSamples = 32;  // cells per axis
    const int32_t cells_x = std::max(lattice_nodes(out_width, step) - 1, 1);
    const int32_t cells_y = std::max(lattice_nodes(out_height, step) - 1, 1);
    std::vector<double> x, y;  // per sampled cell: 4 corners, then the centre
    for (int32_t sy = 0; sy < std::min(kSamples, cells_y); ++sy) {
        const int32_t cy = int32_t(int64_t(sy) * (cells_y - 1) / std::max(kSamples - 1, 1));
        const double y0 = lattice_position(cy, out_height, step);
        const double y1 = lattice_position(cy + 1, out_height, step);
        for (int32_t sx = 0; sx < std::min(kSamples, cells_x); ++sx) {
            const int32_t cx = int32_t(int64_t(sx) * (cells_x - 1) / std::max(kSamples - 1, 1));
            const double x0 = lattice_position(cx, out_width, step);
            const double x1 = lattice_position(cx + 1, out_width, step);
            for (const auto& [px, py] : {std::pair{x0, y0},
                                         {x1, y0},
                                         {x0, y1},
                                         {x1, y1},
                                         {std::floor((x0 + x1) / 2), std::floor((y0 + y1) / 2)}}) {
                x.push_back(px + 0.5);
                y.push_back(py + 0.5);
            }
        }
    }
    std::vector<double> column(x), row(y);
    map_to_source(warp, x.data(), y.data(), x.size());
    double worst = 0.0;
    for (size_t k = 0; k + 4 < x.size(); k += 5) {
        const double span_x = column[k + 1] - column[k];
        const double span_y = row[k + 2] - row[k];
        const double fx = span_x > 0 ? (column[k + 4] - column[k]) / span_x : 0.0;
        const double fy = span_y > 0 ? (row[k + 4] - row[k]) / span_y : 0.0;
        auto interpolate = [&](const std::vector<double>& v) {
            return v[k] * (1 - fx) * (1 - fy) + v[k + 1] * fx * (1 - fy) +
                   v[k + 2] * (1 - fx) * fy + v[k + 3] * fx * fy;
        };
        const double error =
            std::max(std::abs(interpolate(x) - x[k + 4]), std::abs(interpolate(y) - y[k + 4]));
        if (std::isfinite(error)) {
            worst = std::max(worst, error);
        }
    }
    return worst;
}

}  // namespace

int32_t choose_lattice_step(const WarpTransform& warp, int32_t out_width, int32_t out_height) {
    for (int32_t step = kMaxLatticeStep; step > 1; step /= 2) {
        if (lattice_error(warp, out_width, out_height, step) <= kMaxPositionError) {
            return step;
        }
    }
    return 1;
}

SourceWindow source_window(const std::vector<double>& x, const std::vector<double>& y,
                           int32_t source_width, int32_t source_height) {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    double max_x = -min_x;
    double max_y = -min_x;
    for (size_t k = 0; k < x.size(); ++k) {
        if (std::isfinite(x[k]) && std::isfinite(y[k])) {
            min_x = std::min(min_x, x[k]);
            max_x = std::max(max_x, x[k]);
            min_y = std::min(min_y, y[k]);
            max_y = std::max(max_y, y[k]);
        }
    }
    SourceWindow window;
    if (!(min_x <= max_x)) {
        return window;
    }
    const double x0 = std::max(std::floor(min_x) - 1.0, 0.0);
    const double y0 = std::max(std::floor(min_y) - 1.0, 0.0);
    const double x1 = std::min(std::ceil(max_x) + 1.0, double(source_width));
    const double y1 = std::min(std::ceil(max_y) + 1.0, double(source_height));
    if (x1 <= x0 || y1 <= y0) {
        return window;
    }
    window.x_off = int32_t(x0);
    window.y_off = int32_t(y0);
    window.width = int32_t(x1 - x0);
    window.height = int32_t(y1 - y0);
    return window;
}

}  // namespace gridmill::warp
