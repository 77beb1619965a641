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

WarpTransform create_warp_transform(const source::RasterGrid& source,
                                    const source::RasterGrid& target) {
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

namespace {

// Maps n output pixel positions (geotransform coordinates: pixel centres sit at i + 0.5) to
// source pixel positions in place; points GDAL cannot transform become NaN.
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

}  // namespace

void map_lattice_rows(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                      LatticeSpacing spacing, int32_t first_row, int32_t rows,
                      std::vector<double>& x, std::vector<double>& y) {
    const int32_t columns = lattice_nodes(out_width, spacing.x);
    x.resize(size_t(columns) * size_t(rows));
    y.resize(x.size());
    for (int32_t j = 0; j < rows; ++j) {
        const double row = lattice_position(first_row + j, out_height, spacing.y) + 0.5;
        for (int32_t i = 0; i < columns; ++i) {
            const size_t k = size_t(j) * size_t(columns) + size_t(i);
            x[k] = lattice_position(i, out_width, spacing.x) + 0.5;
            y[k] = row;
        }
    }
    map_to_source(warp, x.data(), y.data(), x.size());
}

namespace {

// The largest distance between the exact source position of sampled pixels and its linear
// interpolation from the lattice nodes on either side of them along one axis (x when along_x),
// for lattice spacing `step`; samples with a failed point are left out.
double interpolation_error(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                           int32_t step, bool along_x) {
    constexpr int32_t kSamples = 32;  // per axis, spread over the whole grid
    const int32_t size = along_x ? out_width : out_height;
    const int32_t cells = lattice_nodes(size, step) - 1;
    if (cells < 1) {
        return 0.0;
    }
    std::vector<double> x, y, fraction;  // per sample: start node, end node, pixel between
    for (int32_t a = 0; a < kSamples; ++a) {
        const int32_t cell = int32_t(int64_t(a) * (cells - 1) / (kSamples - 1));
        const int32_t start = lattice_position(cell, size, step);
        const int32_t end = lattice_position(cell + 1, size, step);
        const int32_t middle = (start + end) / 2;
        const int32_t across_size = along_x ? out_height : out_width;
        for (int32_t b = 0; b < kSamples; ++b) {
            const double across = double(int64_t(b) * (across_size - 1) / (kSamples - 1)) + 0.5;
            for (int32_t p : {start, end, middle}) {
                x.push_back(along_x ? p + 0.5 : across);
                y.push_back(along_x ? across : p + 0.5);
            }
            fraction.push_back(end > start ? double(middle - start) / (end - start) : 0.0);
        }
    }
    map_to_source(warp, x.data(), y.data(), x.size());
    double worst = 0.0;
    for (size_t s = 0; s < fraction.size(); ++s) {
        const size_t k = 3 * s;
        const double f = fraction[s];
        const double error = std::max(std::abs(x[k] + (x[k + 1] - x[k]) * f - x[k + 2]),
                                      std::abs(y[k] + (y[k + 1] - y[k]) * f - y[k + 2]));
        if (std::isfinite(error)) {
            worst = std::max(worst, error);
        }
    }
    return worst;
}

int32_t choose_step(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                    bool along_x) {
    for (int32_t step = kMaxLatticeStep; step > 1; step /= 2) {
        if (interpolation_error(warp, out_width, out_height, step, along_x) <= kMaxPositionError) {
            return step;
        }
    }
    return 1;
}

}  // namespace

LatticeSpacing choose_lattice_spacing(const WarpTransform& warp, int32_t out_width,
                                      int32_t out_height) {
    return LatticeSpacing{choose_step(warp, out_width, out_height, true),
                          choose_step(warp, out_width, out_height, false)};
}

source::RasterWindow source_window(const std::vector<double>& x, const std::vector<double>& y,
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
    source::RasterWindow window;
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
