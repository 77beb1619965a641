#pragma once
// The recorded, immutable operation chain and the output description it leads to.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "source/raster_grid.hpp"
#include "warp/reproject_params.hpp"
#include "warp/resampling.hpp"

namespace gridmill::pipeline {

using warp::ReprojectParams;

enum class ChainOpKind : int32_t { Algebra = 0, Clip = 2, Reproject = 3 };

struct ChainOp {
    ChainOpKind kind = ChainOpKind::Algebra;
    // Algebra: one output band per expression; `expression_list` when they were given as a list
    // (even of one), whose outputs carry a band axis; pixels where a band an expression reads
    // holds that band's nodata get `nodata`, when set.
    std::vector<std::string> expressions;
    bool expression_list = false;
    std::optional<double> nodata;
    std::string geojson;        // Clip only
    std::string clip_crs;       // Clip: the polygons' CRS; empty for the output grid's
    double fill = 0.0;          // Clip: the value written outside the polygons
    ReprojectParams reproject;  // Reproject only
};

// One file of a band stack: its path, and the name its bands go by (empty: numbers only).
struct StackFile {
    std::string path;
    std::string name;
};

// How a band stack chooses its grid. Unset fields take the default: the lattice of the first file
// of the finest resolution, over the union of the files' extents.
struct StackGridOptions {
    std::optional<std::array<double, 2>> resolution;  // x, y pixel sizes, both positive
    std::optional<std::array<double, 4>> bounds;      // xmin, ymin, xmax, ymax
    warp::Resampling resampling = warp::Resampling::nearest;
    int32_t overviews = warp::kOverviewsAuto;  // the level a resampled file is read at
};

// The source of a chain: one file (`path`), or, when `stack` is not empty, the bands of several
// files one after another on one grid.
struct Chain {
    std::string path;
    std::vector<ChainOp> ops;
    std::vector<StackFile> stack;
    StackGridOptions stack_grid;
};

// A new chain: a copy of `chain` with `op` appended.
std::shared_ptr<Chain> with_op(const Chain& chain, ChainOp op);

// The first reprojection of the chain, the only one that counts; null when there is none.
const ReprojectParams* first_reprojection(const std::vector<ChainOp>& ops);

// The grid an execution of `chain` over `source` would produce: the source's own, or the target
// grid of its reprojection. Compiles nothing. Throws "Only one reproject() per chain is
// supported" for a chain with more than one, and "<path> has no CRS: reproject() needs one" for a
// reprojection of a source without a CRS.
source::RasterGrid output_grid(const Chain& chain, const source::RasterGrid& source);

}  // namespace gridmill::pipeline
