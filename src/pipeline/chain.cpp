#include "pipeline/chain.hpp"

#include "source/inspect_source.hpp"
#include "warp/target_grid.hpp"

namespace gridmill::pipeline {

ReprojectParams make_reproject_params(const std::string& target_crs, double res_x, double res_y,
                                      const std::string& resampling, double nodata, double te_xmin,
                                      double te_ymin, double te_xmax, double te_ymax) {
    ReprojectParams params;
    params.target_crs = target_crs;
    params.res_x = res_x;
    params.res_y = res_y;
    params.resampling = resampling == "nearest" ? 0 : 1;
    params.nodata = nodata;
    // A NaN compares unequal to 0.0 and so counts as given.
    params.has_extent = te_xmin != 0.0 || te_xmax != 0.0;
    if (params.has_extent) {
        params.te_xmin = te_xmin;
        params.te_ymin = te_ymin;
        params.te_xmax = te_xmax;
        params.te_ymax = te_ymax;
    }
    return params;
}

std::shared_ptr<Chain> with_op(const Chain& chain, ChainOp op) {
    auto derived = std::make_shared<Chain>(chain);
    derived->ops.push_back(std::move(op));
    return derived;
}

const ReprojectParams* first_reprojection(const std::vector<ChainOp>& ops) {
    for (const ChainOp& op : ops) {
        if (op.kind == ChainOpKind::Reproject) {
            return &op.reproject;
        }
    }
    return nullptr;
}

source::SourceInfo output_grid(const Chain& chain, const source::SourceInfo& source) {
    const ReprojectParams* reprojection = first_reprojection(chain.ops);
    return reprojection ? warp::compute_target_grid(source, *reprojection) : source;
}

source::SourceInfo output_info(const Chain& chain) {
    return output_grid(chain, source::inspect_source(chain.path));
}

}  // namespace gridmill::pipeline
