#pragma once
// Shared by the clip-mask tests: shapes drawn in pixel space, written as GeoJSON on a grid, masks
// as dense pixel grids, and GDAL's rasteriser as the independent reference.

#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "clip/clip_mask.hpp"
#include "clip/rasterize_polygon.hpp"
#include "source/raster_grid.hpp"

namespace clip_test {

using gridmill::clip::ClipMask;
using gridmill::clip::PixelPoint;
using gridmill::clip::PixelRing;
using gridmill::source::RasterGrid;

using Polygon = std::vector<PixelRing>;  // exterior ring, then holes
using Geotransform = std::array<double, 6>;

inline RasterGrid make_grid(int32_t width, int32_t height, const Geotransform& geotransform) {
    RasterGrid grid;
    grid.width = width;
    grid.height = height;
    grid.geotransform = geotransform;
    return grid;
}

// The GeoJSON coordinates of a pixel-space point on the grid.
inline std::string world_coordinates(const PixelPoint& p, const Geotransform& gt) {
    char text[96];
    std::snprintf(text, sizeof text, "[%.17g,%.17g]", gt[0] + p.x * gt[1] + p.y * gt[2],
                  gt[3] + p.x * gt[4] + p.y * gt[5]);
    return text;
}

// A ring as GeoJSON, closed by repeating its first point as GeoJSON requires.
inline std::string ring_json(const PixelRing& ring, const Geotransform& gt) {
    std::string text = "[";
    for (std::size_t i = 0; i < ring.size(); ++i) {
        text += i ? "," : "";
        text += world_coordinates(ring[i], gt);
    }
    if (!ring.empty()) {
        text += ",";
        text += world_coordinates(ring.front(), gt);
    }
    return text + "]";
}

inline std::string polygon_coordinates(const Polygon& polygon, const Geotransform& gt) {
    std::string text = "[";
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        text += i ? "," : "";
        text += ring_json(polygon[i], gt);
    }
    return text + "]";
}

inline std::string polygon_json(const Polygon& polygon, const Geotransform& gt) {
    return R"({"type":"Polygon","coordinates":)" + polygon_coordinates(polygon, gt) + "}";
}

inline std::string multipolygon_json(const std::vector<Polygon>& polygons, const Geotransform& gt) {
    std::string text = R"({"type":"MultiPolygon","coordinates":[)";
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        text += i ? "," : "";
        text += polygon_coordinates(polygons[i], gt);
    }
    return text + "]}";
}

// One byte per pixel, row-major: 1 inside the mask.
using PixelGrid = std::vector<uint8_t>;

inline PixelGrid mask_pixels(const ClipMask& mask, int32_t width, int32_t height) {
    PixelGrid pixels(static_cast<std::size_t>(width) * height, 0);
    for (int32_t row = 0; row < height; ++row) {
        for (const auto& span : gridmill::clip::mask_row_spans(mask, row)) {
            for (int32_t column = span.x_start; column <= span.x_end; ++column) {
                pixels[static_cast<std::size_t>(row) * width + column] = 1;
            }
        }
    }
    return pixels;
}

// GDAL's rasteriser with its default options (the pixel-centre rule) on the same grid.
inline PixelGrid gdal_rasterize(const std::string& geojson, const RasterGrid& grid) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDataset* dataset = driver->Create("", grid.width, grid.height, 1, GDT_Byte, nullptr);
    Geotransform gt = grid.geotransform;
    dataset->SetGeoTransform(gt.data());
    OGRGeometry* geometry = OGRGeometryFactory::createFromGeoJson(geojson.c_str());
    PixelGrid pixels(static_cast<std::size_t>(grid.width) * grid.height, 0);
    if (geometry != nullptr) {
        OGRGeometryH handle = OGRGeometry::ToHandle(geometry);
        int band = 1;
        double burn = 1.0;
        GDALRasterizeGeometries(GDALDataset::ToHandle(dataset), 1, &band, 1, &handle, nullptr,
                                nullptr, &burn, nullptr, nullptr, nullptr);
        OGRGeometryFactory::destroyGeometry(geometry);
        const CPLErr status = dataset->GetRasterBand(1)->RasterIO(
            GF_Read, 0, 0, grid.width, grid.height, pixels.data(), grid.width, grid.height,
            GDT_Byte, 0, 0, nullptr);
        (void)status;
    }
    GDALClose(GDALDataset::ToHandle(dataset));
    return pixels;
}

// Pixels whose centre lies within eps of some edge of the rings (for a steep or flat edge, within
// eps across the edge, measured along the row). There the decision rests on the last bits of the
// coordinates, so two correct rasterisers may differ; everywhere else they must agree.
inline PixelGrid pixels_near_edges(const std::vector<Polygon>& polygons, int32_t width,
                                   int32_t height, double eps = 1e-6) {
    PixelGrid near(static_cast<std::size_t>(width) * height, 0);
    auto mark = [&](int32_t column, int32_t row) {
        if (column >= 0 && column < width && row >= 0 && row < height) {
            near[static_cast<std::size_t>(row) * width + column] = 1;
        }
    };
    for (const Polygon& polygon : polygons) {
        for (const PixelRing& ring : polygon) {
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const PixelPoint a = ring[i];
                const PixelPoint b = ring[(i + 1) % ring.size()];
                const double y_low = std::min(a.y, b.y) - eps;
                const double y_high = std::max(a.y, b.y) + eps;
                const auto first_row =
                    static_cast<int32_t>(std::max(std::floor(y_low - 0.5), -1.0));
                const auto last_row =
                    static_cast<int32_t>(std::min(std::ceil(y_high - 0.5), double(height)));
                for (int32_t row = first_row; row <= last_row; ++row) {
                    const double y = row + 0.5;
                    if (y < y_low || y > y_high) {
                        continue;
                    }
                    double x_from, x_to;
                    if (std::abs(b.y - a.y) <= eps) {
                        x_from = std::min(a.x, b.x) - eps;
                        x_to = std::max(a.x, b.x) + eps;
                    } else {
                        const double t = std::clamp((y - a.y) / (b.y - a.y), 0.0, 1.0);
                        const double x = a.x + t * (b.x - a.x);
                        const double tolerance = eps * (1.0 + std::abs((b.x - a.x) / (b.y - a.y)));
                        x_from = x - tolerance;
                        x_to = x + tolerance;
                    }
                    const double first_column = std::max(std::ceil(x_from - 0.5), -1.0);
                    const double last_column = std::min(std::floor(x_to - 0.5), double(width));
                    for (double column = first_column; column <= last_column; ++column) {
                        mark(static_cast<int32_t>(column), row);
                    }
                }
            }
        }
    }
    return near;
}

// A star-shaped ring of `vertices` points around (cx, cy) with radii drawn from [r_min, r_max]:
// many vertices and a concave outline that crosses each row many times.
inline PixelRing random_star(int vertices, double cx, double cy, double r_min, double r_max,
                             unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> radius(r_min, r_max);
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    PixelRing ring;
    for (int k = 0; k < vertices; ++k) {
        const double angle = 2.0 * std::numbers::pi * (k + 0.5 + jitter(random)) / vertices;
        const double r = radius(random);
        ring.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
    return ring;
}

}  // namespace clip_test
