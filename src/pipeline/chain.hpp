#pragma once
// The recorded, immutable operation chain and the output description it leads to.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/source_info.hpp"

namespace gridmill::pipeline {

enum class ChainOpKind : int32_t { Algebra = 0, Clip = 2, Reproject = 3 };

struct ReprojectParams {
    std::string target_crs;
    double res_x = 0.0;
    double res_y = 0.0;
    int32_t resampling = 1;  // 0 nearest neighbour, 1 bilinear
    double nodata = -9999.0;
    bool has_extent = false;
    double te_xmin = 0.0;
    double te_ymin = 0.0;
    double te_xmax = 0.0;
    double te_ymax = 0.0;
};

struct ChainOp {
    ChainOpKind kind = ChainOpKind::Algebra;
    std::string expression;     // Algebra only
    std::string geojson;        // Clip only
    ReprojectParams reproject;  // Reproject only
};

struct Chain {
    std::string path;
    std::vector<ChainOp> ops;
};

// The parameters as recorded: "nearest" (exactly) selects nearest neighbour, anything else
// bilinear; the extent counts only when te_xmin or te_xmax is non-zero.
ReprojectParams make_reproject_params(const std::string& target_crs, double res_x, double res_y,
                                      const std::string& resampling, double nodata, double te_xmin,
                                      double te_ymin, double te_xmax, double te_ymax);

// A new chain: a copy of `chain` with `op` appended.
std::shared_ptr<Chain> with_op(const Chain& chain, ChainOp op);

// The first reprojection of the chain, the only one that counts; null when there is none.
const ReprojectParams* first_reprojection(const std::vector<ChainOp>& ops);

// The grid an execution of `chain` over `source` would produce: the source's own, or the target
// grid of the first reprojection. Compiles nothing.
source::SourceInfo output_grid(const Chain& chain, const source::SourceInfo& source);

// output_grid of the source inspected now.
source::SourceInfo output_info(const Chain& chain);

}  // namespace gridmill::pipeline
