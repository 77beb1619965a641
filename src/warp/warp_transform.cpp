/*
 * Finds, for pixels of a target grid, the matching positions in a source raster, with few exact
 * coordinate transformations and interpolation for the rest. The state built first is read by the
 * in-place mapping routine, which marks failures as NaN for later steps to test. Sampling that
 * mapping picks the spacing of a lattice of exactly mapped nodes. The nodes must be mapped before
 * the cells between them can be checked, and cells that interpolate badly get each pixel mapped
 * exactly. Nodes and exact pixels together then bound the window of source pixels needed.
 */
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

// GDAL allocated the object, so it is released through GDAL's own function rather than with a
// plain delete.
void TransformDeleter::operator()(OGRCoordinateTransformation* transform) const {
    OGRCoordinateTransformation::DestroyCT(transform);
}

// Throws when no transformation exists between the two systems or when the source geotransform has
// no inverse, so a returned WarpTransform holds both.
WarpTransform create_warp_transform(const source::RasterGrid& source,
                                    const source::RasterGrid& target) {
    OGRSpatialReference source_crs;
    OGRSpatialReference target_crs;
    source_crs.importFromWkt(source.crs_wkt.c_str());
    target_crs.importFromWkt(target.crs_wkt.c_str());
    // Keeps x as longitude or easting and y as latitude or northing, whatever order the authority
    // defines. This has to precede creating the transformation, which takes the mapping from these
    // objects; otherwise a latitude-first system would swap the values that the geotransforms
    // expect.
    source_crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target_crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    WarpTransform warp;
    {
        // Silences GDAL's own report, since a failure is thrown below. Each push needs its pop, or
        // the quiet handler would stay installed.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // Target comes first because the mapping runs backwards, from output pixels to source
        // positions.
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
    warp.source_geographic = source_crs.IsGeographic();
    const auto& gt = source.geotransform;
    // Longitude of the raster's middle, used to unwrap results. A raster starting at 0 with 360
    // columns of 1 degree has its centre at 180.
    warp.source_centre_longitude =
        gt[0] + 0.5 * double(source.width) * gt[1] + 0.5 * double(source.height) * gt[2];
    return warp;
}

namespace {

// The longitude 360° apart from `longitude` (or itself) that lies within 180° of `centre`.
double near_longitude(double longitude, double centre) {
    // With centre 180, longitude -170 gives round(-350 / 360) = -1 and becomes 190, which falls
    // inside a 0 to 360 raster instead of far to its left.
    return longitude - 360.0 * std::round((longitude - centre) / 360.0);
}

}  // namespace

// Takes target pixel coordinates in x and y, where the centre of pixel 0 is 0.5, and overwrites
// them with source pixel coordinates in the same convention. A point that fails gets NaN in both
// arrays, so callers may test x alone. The count is passed to GDAL as an int, so n must fit one.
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
    // The overall result is not used because one bad point would make the whole batch count as
    // failed; the success flags tell the points apart.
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
        // The transformation may return a longitude a full turn away from the raster's own range,
        // so it is moved next to the raster's centre before the inverse geotransform is applied.
        const double wx =
            warp.source_geographic ? near_longitude(x[k], warp.source_centre_longitude) : x[k];
        const double wy = y[k];
        x[k] = inverse[0] + wx * inverse[1] + wy * inverse[2];
        y[k] = inverse[3] + wx * inverse[4] + wy * inverse[5];
    }
}

// Fills x and y with `rows` rows of mapped nodes, stored row by row, so node i of lattice row
// first_row + j is at j * columns + i. The vectors are resized to fit, and their previous contents
// are lost.
void map_lattice_rows(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                      LatticeSpacing spacing, int32_t first_row, int32_t rows,
                      std::vector<double>& x, std::vector<double>& y) {
    const int32_t columns = lattice_nodes(out_width, spacing.x);
    x.resize(size_t(columns) * size_t(rows));
    y.resize(x.size());
    for (int32_t j = 0; j < rows; ++j) {
        // Nodes sit on pixel centres, hence the half.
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

// Sampled pixels along one axis (x when along_x) with the lattice nodes on either side of them
// at spacing `step`, mapped: 32 cells spread over the axis, each at 32 places across the grid.
struct AxisSamples {
    std::vector<double> x, y;  // per sample: start node, end node, pixel between
    std::vector<double> fraction;

    // How far the pixel's position interpolated from its nodes strays from its exact one; NaN
    // when any of the three failed.
    double error(size_t s) const {
        const size_t k = 3 * s;
        const double f = fraction[s];
        return std::max(std::abs(x[k] + (x[k + 1] - x[k]) * f - x[k + 2]),
                        std::abs(y[k] + (y[k + 1] - y[k]) * f - y[k + 2]));
    }
    // Counts failures from 0 to 3. Checking x is enough, as map_to_source sets both coordinates to
    // NaN together.
    int failed(size_t s) const {
        const size_t k = 3 * s;
        return int(std::isnan(x[k])) + int(std::isnan(x[k + 1])) + int(std::isnan(x[k + 2]));
    }
};

AxisSamples sample_axis(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                        int32_t step, bool along_x) {
    constexpr int32_t kSamples = 32;
    AxisSamples samples;
    const int32_t size = along_x ? out_width : out_height;
    const int32_t cells = lattice_nodes(size, step) - 1;
    // An axis without a cell between two nodes yields no samples, which callers must handle.
    if (cells < 1) {
        return samples;
    }
    for (int32_t a = 0; a < kSamples; ++a) {
        // Spreads the samples from the first cell to the last: with 63 cells, a = 1 gives cell 2
        // and a = 31 gives cell 62. With fewer than 32 cells some repeat. The product is taken in
        // 64 bits so that it cannot overflow.
        const int32_t cell = int32_t(int64_t(a) * (cells - 1) / (kSamples - 1));
        const int32_t start = lattice_position(cell, size, step);
        const int32_t end = lattice_position(cell + 1, size, step);
        const int32_t middle = (start + end) / 2;
        const int32_t across_size = along_x ? out_height : out_width;
        for (int32_t b = 0; b < kSamples; ++b) {
            const double across = double(int64_t(b) * (across_size - 1) / (kSamples - 1)) + 0.5;
            // The order start, end, middle is what error() and failed() rely on when they index by
            // 3 * s.
            for (int32_t p : {start, end, middle}) {
                samples.x.push_back(along_x ? p + 0.5 : across);
                samples.y.push_back(along_x ? across : p + 0.5);
            }
            // The middle is a whole pixel, so the fraction need not be a half: nodes at 0 and 5
            // give middle 2 and fraction 0.4.
            samples.fraction.push_back(end > start ? double(middle - start) / (end - start) : 0.0);
        }
    }
    map_to_source(warp, samples.x.data(), samples.y.data(), samples.x.size());
    return samples;
}

// Whether every sample whose points all map lies within kLinearError of the line between its
// nodes kMaxLinearStep apart (and some do).
bool linear_along(const WarpTransform& warp, int32_t out_width, int32_t out_height, bool along_x) {
    const AxisSamples samples = sample_axis(warp, out_width, out_height, kMaxLinearStep, along_x);
    bool any = false;
    for (size_t s = 0; s < samples.fraction.size(); ++s) {
        if (samples.failed(s) == 0) {
            any = true;
            // Written as a negated comparison so that a NaN error also counts as not linear.
            if (!(samples.error(s) <= kLinearError)) {
                return false;
            }
        }
    }
    // Without a single fully mapped sample nothing was shown to be linear, so the answer is false.
    return any;
}

// The share of samples whose cells would be mapped pixel by pixel: their interpolated position
// strays beyond `tolerance`, or some but not all of their three points fail (where all fail the
// cell has no position, which costs nothing).
double share_mapped_exactly(const AxisSamples& samples, double tolerance) {
    // No cells means nothing to map exactly, and the empty result must not reach the division
    // below.
    if (samples.fraction.empty()) {
        return 0.0;
    }
    int32_t exact = 0;
    for (size_t s = 0; s < samples.fraction.size(); ++s) {
        const int failed = samples.failed(s);
        if ((failed > 0 && failed < 3) || (failed == 0 && !(samples.error(s) <= tolerance))) {
            ++exact;
        }
    }
    return double(exact) / double(samples.fraction.size());
}

// The spacing up to max_step that costs the fewest exact transformations per output pixel along
// the axis: one node every `step` pixels, plus every pixel of the cells that interpolation within
// `tolerance` cannot serve.
int32_t choose_step(const WarpTransform& warp, int32_t out_width, int32_t out_height, bool along_x,
                    int32_t max_step, double tolerance) {
    // Step 1 is the baseline: every pixel is a node, at a cost of one transformation per pixel.
    int32_t best = 1;
    double best_cost = 1.0;
    for (int32_t step = max_step; step > 1; step /= 2) {
        const double cost =
            1.0 / step + share_mapped_exactly(
                             sample_axis(warp, out_width, out_height, step, along_x), tolerance);
        // For example, step 16 with a share of 0.05 costs 0.0625 + 0.05 = 0.1125 and beats step 8
        // with a share of 0, which costs 0.125. Steps run from large to small and the comparison
        // is strict, so a tie keeps the larger step.
        if (cost < best_cost) {
            best = step;
            best_cost = cost;
        }
    }
    return best;
}

}  // namespace

// Tries the long steps first, which are allowed only along an axis that proved linear. If one axis
// qualifies, the strict tolerance applies to the whole lattice and the other axis keeps the
// default spacing of LatticeSpacing. If neither does, both axes get a step of at most
// kMaxLatticeStep under the looser kMaxPositionError test, and the default tolerance stays.
LatticeSpacing choose_lattice_spacing(const WarpTransform& warp, int32_t out_width,
                                      int32_t out_height) {
    LatticeSpacing spacing;
    const bool linear_x = linear_along(warp, out_width, out_height, true);
    const bool linear_y = linear_along(warp, out_width, out_height, false);
    if (linear_x || linear_y) {
        spacing.tolerance = kLinearError;
        if (linear_x) {
            spacing.x =
                choose_step(warp, out_width, out_height, true, kMaxLinearStep, kLinearError);
        }
        if (linear_y) {
            spacing.y =
                choose_step(warp, out_width, out_height, false, kMaxLinearStep, kLinearError);
        }
    } else {
        spacing.x =
            choose_step(warp, out_width, out_height, true, kMaxLatticeStep, kMaxPositionError);
        spacing.y =
            choose_step(warp, out_width, out_height, false, kMaxLatticeStep, kMaxPositionError);
    }
    return spacing;
}

// Decides for each cell whether its pixels are interpolated, failed or mapped exactly. The nodes
// must be those map_lattice_rows produced for the same spacing, first_row and rows. Afterwards
// cells.offsets has one entry per cell, row by row: kInterpolatedCell, kFailedCell, or the index
// in cells.x and cells.y where the cell's own pixels begin.
void map_exact_cells(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                     LatticeSpacing spacing, int32_t first_row, int32_t rows,
                     const std::vector<double>& node_x, const std::vector<double>& node_y,
                     ExactCells& cells) {
    WarpLattice lattice;  // the nodes alone: every position interpolated
    lattice.map_x = node_x.data();
    lattice.map_y = node_y.data();
    lattice.columns = lattice_nodes(out_width, spacing.x);
    lattice.first_row = first_row;
    lattice.step_x = spacing.x;
    lattice.step_y = spacing.y;
    lattice.out_width = out_width;
    lattice.out_height = out_height;
    const int32_t cell_columns = lattice_cells(out_width, spacing.x);
    // Rows of nodes bound one fewer row of cells; a single row of nodes still serves one row of
    // cells.
    const int32_t cell_rows = rows > 1 ? rows - 1 : 1;

    // The exact positions of every cell's centre, in one transformation.
    std::vector<double> probe_x, probe_y;
    for (int32_t cy = first_row; cy < first_row + cell_rows; ++cy) {
        int32_t top = 0, height = 0;
        cell_pixels(cy, out_height, spacing.y, &top, &height);
        for (int32_t cx = 0; cx < cell_columns; ++cx) {
            int32_t left = 0, width = 0;
            cell_pixels(cx, out_width, spacing.x, &left, &width);
            // This must be the same pixel that warp_position is asked for below, or the error
            // would compare two different places. A cell at left 16 with width 8 is probed at
            // 20.5, the centre of pixel 20.
            probe_x.push_back(left + width / 2 + 0.5);
            probe_y.push_back(top + height / 2 + 0.5);
        }
    }
    map_to_source(warp, probe_x.data(), probe_y.data(), probe_x.size());

    cells.offsets.assign(probe_x.size(), kInterpolatedCell);
    cells.x.clear();
    cells.y.clear();
    size_t probe = 0;
    for (int32_t cy = first_row; cy < first_row + cell_rows; ++cy) {
        int32_t top = 0, height = 0;
        cell_pixels(cy, out_height, spacing.y, &top, &height);
        // The probe index advances with the cells in the same order in which the probes were
        // pushed, which keeps probe, cell and offset in step.
        for (int32_t cx = 0; cx < cell_columns; ++cx, ++probe) {
            const LatticeCorner c = lattice_corner(lattice, cx, cy);
            const int64_t corners[4] = {c.k, c.k + c.right, c.k + c.below, c.k + c.right + c.below};
            int failed_corners = 0;
            for (int64_t k : corners) {
                failed_corners += std::isnan(node_x[size_t(k)]) ? 1 : 0;
            }
            const bool probe_failed = std::isnan(probe_x[probe]);
            // Only when all corners and the centre fail is the cell taken to have no position. A
            // mix of failed and mapped points means the edge of the valid area crosses the cell,
            // so it falls through to exact mapping.
            if (failed_corners == 4 && probe_failed) {
                cells.offsets[probe] = kFailedCell;
                continue;
            }
            int32_t left = 0, width = 0;
            cell_pixels(cx, out_width, spacing.x, &left, &width);
            if (failed_corners == 0 && !probe_failed) {
                double sx = 0.0, sy = 0.0;
                warp_position(lattice, left + width / 2, top + height / 2, &sx, &sy);
                const double error =
                    std::max(std::abs(sx - probe_x[probe]), std::abs(sy - probe_y[probe]));
                // A cell within tolerance keeps the kInterpolatedCell it was initialised with.
                if (error <= spacing.tolerance) {
                    continue;
                }
            }
            // The offset is taken before the pixels are appended. If the first exact cell has 8 by
            // 4 pixels, it starts at 0 and the next one at 32. Within a cell the pixels follow row
            // by row.
            cells.offsets[probe] = int64_t(cells.x.size());
            for (int32_t y = top; y < top + height; ++y) {
                for (int32_t x = left; x < left + width; ++x) {
                    cells.x.push_back(x + 0.5);
                    cells.y.push_back(y + 0.5);
                }
            }
        }
    }
    // So far the arrays hold target pixel centres; one batch turns them all into source positions,
    // leaving the offsets valid.
    map_to_source(warp, cells.x.data(), cells.y.data(), cells.x.size());
}

namespace {

// Bounding box of the positions added to it. It starts inverted, with minimum above maximum, so a
// box that received no finite position can be recognised. The other bounds are derived from min_x,
// which therefore has to be declared first.
struct PositionExtent {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    double max_x = -min_x;
    double max_y = -min_x;

    void add(double x, double y) {
        if (std::isfinite(x) && std::isfinite(y)) {
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    }

    void add(const std::vector<double>& x, const std::vector<double>& y) {
        for (size_t k = 0; k < x.size(); ++k) {
            add(x[k], y[k]);
        }
    }
};

// Every source pixel within `margin` of the extent, cut to the raster.
source::RasterWindow window_around(const PositionExtent& extent, int32_t source_width,
                                   int32_t source_height, int32_t margin) {
    source::RasterWindow window;
    // Still inverted, so no position mapped: the default window is returned.
    if (!(extent.min_x <= extent.max_x)) {
        return window;
    }
    // An extent of 10.3 to 20.7 with margin 2 gives 8 to 23, so offset 8 and width 15. The limits
    // are applied while the values are still doubles, because a position far outside the raster
    // might not fit an int32_t.
    const double x0 = std::max(std::floor(extent.min_x) - margin, 0.0);
    const double y0 = std::max(std::floor(extent.min_y) - margin, 0.0);
    const double x1 = std::min(std::ceil(extent.max_x) + margin, double(source_width));
    const double y1 = std::min(std::ceil(extent.max_y) + margin, double(source_height));
    // The extent lies wholly outside the raster. Past this check both ends lie between 0 and the
    // raster size, so the conversions below are in range.
    if (x1 <= x0 || y1 <= y0) {
        return window;
    }
    window.x_off = int32_t(x0);
    window.y_off = int32_t(y0);
    window.width = int32_t(x1 - x0);
    window.height = int32_t(y1 - y0);
    return window;
}

}  // namespace

source::RasterWindow source_window(const std::vector<double>& node_x,
                                   const std::vector<double>& node_y, const ExactCells& exact,
                                   int32_t source_width, int32_t source_height, int32_t margin) {
    const int32_t nodes = int32_t(node_x.size());
    // Treats all nodes as one long row, so every node counts whatever the lattice's real width.
    return source_window(node_x, node_y, nodes, 0, nodes - 1, exact, source_width, source_height,
                         margin);
}

// Covers the nodes in columns first_column to last_column, both included, of every lattice row.
// The range must lie within 0 to columns - 1, as it is not checked here.
source::RasterWindow source_window(const std::vector<double>& node_x,
                                   const std::vector<double>& node_y, int32_t columns,
                                   int32_t first_column, int32_t last_column,
                                   const ExactCells& exact, int32_t source_width,
                                   int32_t source_height, int32_t margin) {
    PositionExtent extent;
    // The test for columns > 0 also ends the loop for an empty lattice, where a stride of 0 would
    // never advance.
    for (size_t row = 0; columns > 0 && row + size_t(columns) <= node_x.size();
         row += size_t(columns)) {
        for (int32_t column = first_column; column <= last_column; ++column) {
            extent.add(node_x[row + size_t(column)], node_y[row + size_t(column)]);
        }
    }
    // Exact positions are added whatever column they belong to, so the window can be larger than
    // the chosen columns need, but not smaller.
    extent.add(exact.x, exact.y);
    return window_around(extent, source_width, source_height, margin);
}

// Source window for output pixels first to last, both included. Pixels interpolated between nodes
// stay within the extent of those nodes, so the nodes around the range are enough, along with the
// exact positions.
source::RasterWindow columns_source_window(const std::vector<double>& node_x,
                                           const std::vector<double>& node_y, int32_t width,
                                           int32_t step, int32_t first, int32_t last,
                                           const ExactCells& exact, int32_t source_width,
                                           int32_t source_height, int32_t margin) {
    const int32_t nodes = lattice_nodes(width, step);
    int32_t first_cell = 0, last_cell = 0;
    double fraction = 0.0;
    lattice_cell(first, width, step, &first_cell, &fraction);
    lattice_cell(last, width, step, &last_cell, &fraction);
    // The last cell also needs the node on its right, hence the + 1, capped at the final node.
    // Pixels in cells 1 to 2 use nodes 1 to 3.
    return source_window(node_x, node_y, nodes, first_cell, std::min(last_cell + 1, nodes - 1),
                         exact, source_width, source_height, margin);
}

}  // namespace gridmill::warp
