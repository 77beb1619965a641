#pragma once
// How far the interpolating kernels widen when the target is coarser than the source, computed
// once per output grid so that no pixel depends on how the grid is cut into strips.

#include <cstdint>

#include "warp/resampling.hpp"
#include "warp/warp_transform.hpp"

namespace gridmill::warp {

// Target pixels per source pixel along x and y (gdalwarp's XSCALE and YSCALE). Below 1 a kernel
// is stretched by 1 / scale; at 1 or more it keeps its own width.
struct KernelScale {
    double x = 1.0;
    double y = 1.0;
};

// gdalwarp's scale for a grid warped as one chunk: output pixels over the source span of the
// output grid's edges (21 points along each, the whole grid sampled when one fails), that span cut
// to the raster where it starts inside; a ratio within 0.05 of 1 / n becomes 1 / n.
KernelScale kernel_scale(const WarpTransform& warp, int32_t out_width, int32_t out_height,
                         int32_t source_width, int32_t source_height);

// How many source pixels around a sample point an interpolating method reads, with a pixel to
// spare; 1 for the area methods, whose footprints lie within their corners' positions.
int32_t kernel_reach(Resampling resampling, KernelScale scale);

}  // namespace gridmill::warp
