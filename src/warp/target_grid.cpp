#include "warp/target_grid.hpp"

#include <stdexcept>

namespace gridmill::warp {

source::SourceInfo compute_target_grid(const source::SourceInfo&, const ReprojectParams&) {
    // The reprojection engine is not built yet; every path that needs a target grid stops here.
    throw std::runtime_error("reprojection is not available in this build");
}

}  // namespace gridmill::warp
