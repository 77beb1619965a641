#pragma once
// The source positions of whole output rows of a lattice, for the CPU launchers: the values
// warp_position gives pixel by pixel, with what a row or a column shares worked out once.

#include <cstdint>
#include <vector>

#include "warp/warp_pixel.hpp"

namespace gridmill::warp {

class RowPositions {
  public:
    explicit RowPositions(const WarpLattice& lattice);

    // Row y's positions, one per point of the lattice's out_width, into x_out and y_out.
    void map(int32_t y, double* x_out, double* y_out);

  private:
    const WarpLattice& lattice_;
    int32_t cells_per_row_ = 0;
    std::vector<double> fraction_;  // each column's fraction across its cell
    std::vector<double> row_x_, row_y_;
};

}  // namespace gridmill::warp
