/*
 * Chooses one pixel grid for a set of rasters and works out where each raster sits on it. If a
 * file lacks a geotransform, all must have the same size and are laid on one another; otherwise
 * CRS and orientation are checked first, because the later arithmetic relies on t[1] > 0 and t[5]
 * < 0. The grid then comes from the requested resolution and bounds, or from the finest file's
 * lattice grown over all extents. Last, each file is compared with the finished grid to get its
 * offsets.
 */
#include "pipeline/stack_grid.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <ogr_spatialref.h>

namespace gridmill::pipeline {
namespace {

// A position within this fraction of a pixel of a lattice line lies on it (GDAL writes
// geotransforms as decimal text, so equal lattices may differ in the last digits).
constexpr double kLatticeTolerance = 1e-6;

bool same_crs(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    // Two empty texts already matched above, so here only one side lacks a CRS. Text that cannot
    // be parsed below also counts as different.
    if (a.empty() || b.empty()) {
        return false;
    }
    OGRSpatialReference first;
    OGRSpatialReference second;
    if (first.importFromWkt(a.c_str()) != OGRERR_NONE ||
        second.importFromWkt(b.c_str()) != OGRERR_NONE) {
        return false;
    }
    return first.IsSame(&second) != 0;
}

// Whether `value` lies within the tolerance of a whole number; that number.
bool whole(double value, int64_t* number) {
    // The number is written even when the answer is false, so it may be used only after true:
    // 2.9999995 gives 3 and true, 2.99 gives 3 and false.
    const double rounded = std::round(value);
    *number = int64_t(rounded);
    return std::fabs(value - rounded) <= kLatticeTolerance;
}

struct Extent {
    double xmin, ymin, xmax, ymax;
};

// Ignores the rotation terms t[2] and t[4], so it holds only for grids that passed check_grids.
// With t[3] = 100, t[5] = -10 and 4 rows, y1 is 60, which makes the origin ymax.
Extent extent_of(const source::RasterGrid& grid) {
    const std::array<double, 6>& t = grid.geotransform;
    const double x1 = t[0] + t[1] * grid.width;
    const double y1 = t[3] + t[5] * grid.height;
    return Extent{std::min(t[0], x1), std::min(t[3], y1), std::max(t[0], x1), std::max(t[3], y1)};
}

std::string listed(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += (text.empty() ? "" : ", ") + path;
    }
    return text;
}

// Needs paths and grids in the same order. Offenders are collected before throwing, so one message
// names them all; a CRS mismatch is reported ahead of a rotated grid.
void check_grids(const std::vector<std::string>& paths,
                 const std::vector<source::RasterGrid>& grids) {
    std::vector<std::string> other_crs;
    std::vector<std::string> rotated;
    for (size_t k = 0; k < grids.size(); ++k) {
        if (!same_crs(grids[k].crs_wkt, grids[0].crs_wkt)) {
            other_crs.push_back(paths[k]);
        }
        const std::array<double, 6>& t = grids[k].geotransform;
        if (t[2] != 0.0 || t[4] != 0.0 || t[1] <= 0.0 || t[5] >= 0.0) {
            rotated.push_back(paths[k]);
        }
    }
    if (!other_crs.empty()) {
        throw std::invalid_argument("Files in different CRSs cannot be stacked: " + paths[0] +
                                    " and " + listed(other_crs));
    }
    if (!rotated.empty()) {
        throw std::invalid_argument("Only north-up grids can be stacked; rotated or flipped: " +
                                    listed(rotated));
    }
}

// Files without georeferencing stack only onto one another, pixel for pixel.
StackGrid ungeoreferenced_stack(const std::vector<std::string>& paths,
                                const std::vector<source::RasterGrid>& grids,
                                const StackGridOptions& options) {
    for (const source::RasterGrid& grid : grids) {
        // At least one file here has no geotransform, so finding one that has it means a mix,
        // which is refused.
        if (grid.has_geotransform || grid.width != grids[0].width ||
            grid.height != grids[0].height || options.resolution || options.bounds) {
            throw std::invalid_argument(
                "Files without georeferencing stack only with files of the same size and no "
                "resolution or bounds: " +
                listed(paths));
        }
    }
    // Default placements put each file on the lattice at offset (0, 0).
    return StackGrid{grids[0], std::vector<StackPlacement>(grids.size())};
}

}  // namespace

StackGrid compute_stack_grid(const std::vector<std::string>& paths,
                             const std::vector<source::RasterGrid>& grids,
                             const StackGridOptions& options) {
    const bool georeferenced = std::all_of(grids.begin(), grids.end(),
                                           [](const auto& grid) { return grid.has_geotransform; });
    if (!georeferenced) {
        return ungeoreferenced_stack(paths, grids, options);
    }
    check_grids(paths, grids);

    // The finest file: the smallest pixel area, the first of equals.
    size_t finest = 0;
    for (size_t k = 1; k < grids.size(); ++k) {
        const auto& t = grids[k].geotransform;
        const auto& f = grids[finest].geotransform;
        // Compares areas, not widths: 10 x 10 beats 5 x 30. The strict comparison keeps the
        // earlier file on a tie.
        if (t[1] * -t[5] < f[1] * -f[5]) {
            finest = k;
        }
    }
    Extent union_extent = extent_of(grids[0]);
    for (const source::RasterGrid& grid : grids) {
        const Extent e = extent_of(grid);
        union_extent =
            Extent{std::min(union_extent.xmin, e.xmin), std::min(union_extent.ymin, e.ymin),
                   std::max(union_extent.xmax, e.xmax), std::max(union_extent.ymax, e.ymax)};
    }

    StackGrid stack;
    stack.grid = grids[finest];
    // A reference into the result: until it is overwritten below, t still holds the finest file's
    // origin and pixel size, which both branches read.
    std::array<double, 6>& t = stack.grid.geotransform;
    if (options.resolution || options.bounds) {
        // As gdalwarp's -tr and -te: the extent's corner is the origin, sizes round to nearest; a
        // resolution given is kept (the right and bottom edges move), else the extent is.
        const Extent e = options.bounds ? Extent{(*options.bounds)[0], (*options.bounds)[1],
                                                 (*options.bounds)[2], (*options.bounds)[3]}
                                        : union_extent;
        // Written as a negation so that NaN bounds are refused too.
        if (!(e.xmax > e.xmin && e.ymax > e.ymin)) {
            throw std::invalid_argument("stack() bounds must have xmin < xmax and ymin < ymax");
        }
        const double res_x = options.resolution ? (*options.resolution)[0] : t[1];
        const double res_y = options.resolution ? (*options.resolution)[1] : -t[5];
        // An extent 100 wide at resolution 30 gives 3.33, so 3 columns. If the resolution was
        // requested, the right edge moves to 90; if only bounds were, the pixel becomes 33.33 wide
        // and the edge stays.
        const double width = std::floor((e.xmax - e.xmin) / res_x + 0.5);
        const double height = std::floor((e.ymax - e.ymin) / res_y + 0.5);
        // Tested while still double, since casting a value outside int32_t is undefined. A zero
        // resolution divides to infinity and is refused here as well.
        if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
            throw std::invalid_argument("stack() resolution and bounds give no grid of 1 to " +
                                        std::to_string(INT32_MAX) + " pixels a side");
        }
        stack.grid.width = int32_t(width);
        stack.grid.height = int32_t(height);
        t = {e.xmin, options.resolution ? res_x : (e.xmax - e.xmin) / width,    0.0, e.ymax,
             0.0,    -(options.resolution ? res_y : (e.ymax - e.ymin) / height)};
    } else {
        // The finest file's lattice, extended to cover every file.
        const double left = std::floor((union_extent.xmin - t[0]) / t[1] + kLatticeTolerance);
        const double right = std::ceil((union_extent.xmax - t[0]) / t[1] - kLatticeTolerance);
        const double top = std::floor((t[3] - union_extent.ymax) / -t[5] + kLatticeTolerance);
        const double bottom = std::ceil((t[3] - union_extent.ymin) / -t[5] - kLatticeTolerance);
        if (right - left > INT32_MAX || bottom - top > INT32_MAX) {
            throw std::invalid_argument("The stack's grid of " + listed(paths) + " is too large");
        }
        // The origin may move only now, as all four edges were measured from the old one. A left
        // of -3 takes 100 to 70; a negative top times the negative t[5] raises the origin.
        t[0] += left * t[1];
        t[3] += top * t[5];
        stack.grid.width = int32_t(right - left);
        stack.grid.height = int32_t(bottom - top);
    }

    for (const source::RasterGrid& grid : grids) {
        const std::array<double, 6>& g = grid.geotransform;
        StackPlacement placement;
        int64_t x_off = 0;
        int64_t y_off = 0;
        // The pixel size tolerance is divided by the file's width or height because the error adds
        // up across the file: at 10000 columns, a relative difference of 1e-10 already shifts the
        // far edge by 1e-6 pixel. The origin must also fall on whole pixels. Offsets are negative
        // for a file that starts left of or above requested bounds.
        placement.on_lattice =
            std::fabs(g[1] - t[1]) <= kLatticeTolerance * t[1] / std::max(grid.width, 1) &&
            std::fabs(g[5] - t[5]) <= kLatticeTolerance * -t[5] / std::max(grid.height, 1) &&
            whole((g[0] - t[0]) / t[1], &x_off) && whole((g[3] - t[3]) / t[5], &y_off) &&
            std::llabs(x_off) <= INT32_MAX && std::llabs(y_off) <= INT32_MAX;
        // Off the lattice the offsets stay 0 and carry no meaning.
        if (placement.on_lattice) {
            placement.x_off = int32_t(x_off);
            placement.y_off = int32_t(y_off);
        }
        stack.placements.push_back(placement);
    }
    return stack;
}

}  // namespace gridmill::pipeline
