#pragma once
// The mapping from output pixels to source pixels, one per worker (a GDAL coordinate
// transformation is not shared between threads), and the control lattice it maps.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "source/raster_grid.hpp"
#include "source/raster_window.hpp"

class OGRCoordinateTransformation;

namespace gridmill::warp {

struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* transform) const;
};

struct WarpTransform {
    std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> transform;  // target → source
    std::array<double, 6> source_inverse_geotransform{};
    std::array<double, 6> target_geotransform{};
    // A geographic source gets the longitudes of its own range: positions come back in
    // −180°..180°, which would leave out the part of a raster beyond 180°.
    bool source_geographic = false;
    double source_centre_longitude = 0.0;
};

// Throws "Cannot create coordinate transformation for warp." when GDAL has no transformation from
// the target grid's CRS to the source's, or the source's geotransform has no inverse.
WarpTransform create_warp_transform(const source::RasterGrid& source,
                                    const source::RasterGrid& target);

// Maps n output pixel positions (geotransform coordinates: pixel centres sit at i + 0.5) to
// source pixel positions in place; points GDAL cannot transform become NaN.
void map_to_source(const WarpTransform& warp, double* x, double* y, size_t n);

// Largest spacing of control points tried, and how far (in source pixels) a position
// interpolated along one axis may stray from the exact one.
inline constexpr int32_t kMaxLatticeStep = 32;
inline constexpr double kMaxPositionError = 0.001;

// A mapping that is linear along one axis of the output grid (a cylindrical or pseudo-cylindrical
// target of a geographic source, or the reverse; a shift or a scale along both) is interpolated
// only along that axis, with nodes up to kMaxLinearStep apart, and mapped exactly at every pixel
// across it, as gdalwarp's own approximation does along rows: where that is exact, so is ours.
// Linear means within kLinearError of the exact positions.
inline constexpr int32_t kMaxLinearStep = 128;
inline constexpr double kLinearError = 1e-7;

// Output pixels between neighbouring control points, along x and along y, and how far an
// interpolated position may stray from the exact one before its cell is mapped pixel by pixel.
struct LatticeSpacing {
    int32_t x = 1;
    int32_t y = 1;
    double tolerance = kMaxPositionError;
};

// The spacing of the control points: along an axis where the mapping is linear as above,
// the widest spacing up to kMaxLinearStep, and 1 across it; otherwise for each axis the spacing
// (32, 16, .. 1 output pixels) that costs the fewest exact transformations, counting nodes and
// the pixels of cells whose interpolation strays beyond kMaxPositionError, at pixels sampled over
// the whole grid. It depends on the output grid and the source only, never on strips or workers.
LatticeSpacing choose_lattice_spacing(const WarpTransform& warp, int32_t out_width,
                                      int32_t out_height);

// The source positions of lattice node rows first_row .. first_row + rows − 1 of an output grid
// out_width × out_height, each row `lattice_nodes(out_width, spacing.x)` nodes, mapped at pixel
// centres.
void map_lattice_rows(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                      LatticeSpacing spacing, int32_t first_row, int32_t rows,
                      std::vector<double>& x, std::vector<double>& y);

// The cells of some lattice node rows whose positions are not interpolated (see
// WarpLattice::exact_offset).
struct ExactCells {
    std::vector<int64_t> offsets;  // per cell, row-major
    std::vector<double> x, y;      // exact positions of the pixels of those cells
};

// Sorts the cells between node rows first_row .. first_row + rows − 1, whose nodes
// map_lattice_rows mapped to `node_x`, `node_y`: a cell whose four nodes and centre all fail has
// no position (the far side of the globe); a cell with a failed node or centre, or whose centre's
// interpolated position misses the exact one by more than the spacing's tolerance, gets the exact
// position of each of its pixels; the rest are interpolated. The sorting depends on the output grid
// alone.
void map_exact_cells(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                     LatticeSpacing spacing, int32_t first_row, int32_t rows,
                     const std::vector<double>& node_x, const std::vector<double>& node_y,
                     ExactCells& cells);

// Every source pixel that a position within the extent of the finite nodes and exact positions
// can read, `margin` source pixels around them (a kernel's reach, a footprint's half), cut to the
// source raster; empty when no point is finite or the extent misses the raster.
source::RasterWindow source_window(const std::vector<double>& node_x,
                                   const std::vector<double>& node_y, const ExactCells& exact,
                                   int32_t source_width, int32_t source_height, int32_t margin);

// The same for the nodes of lattice columns first_column .. last_column only (rows of `columns`
// nodes), and every exact position: what the pixels between those columns can read.
source::RasterWindow source_window(const std::vector<double>& node_x,
                                   const std::vector<double>& node_y, int32_t columns,
                                   int32_t first_column, int32_t last_column,
                                   const ExactCells& exact, int32_t source_width,
                                   int32_t source_height, int32_t margin);

// The same for the pixels of lattice columns first .. last (of a lattice `width` pixels wide with
// nodes every `step` pixels; an area method's corner lattice reaches one column past its last
// pixel): the nodes of the lattice cells that hold them.
source::RasterWindow columns_source_window(const std::vector<double>& node_x,
                                           const std::vector<double>& node_y, int32_t width,
                                           int32_t step, int32_t first, int32_t last,
                                           const ExactCells& exact, int32_t source_width,
                                           int32_t source_height, int32_t margin);

}  // namespace gridmill::warp
