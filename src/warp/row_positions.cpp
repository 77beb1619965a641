/*
 * Computes a whole output row of source positions from a coarse lattice. The constructor stores
 * the column fractions, which are the same for every row; map then blends two node rows into one
 * and walks the cells, interpolating between neighbouring nodes or asking for exact positions
 * where a cell is marked for them.
 */
#include "warp/row_positions.hpp"

namespace gridmill::warp {

// Only a reference to the lattice is kept, so it must outlive this object. The row buffers are
// sized here and overwritten by each map call, so concurrent callers need an object each.
RowPositions::RowPositions(const WarpLattice& lattice)
    : lattice_(lattice),
      cells_per_row_(lattice_cells(lattice.out_width, lattice.step_x)),
      fraction_(size_t(lattice.out_width)),
      row_x_(size_t(lattice.columns)),
      row_y_(size_t(lattice.columns)) {
    for (int32_t x = 0; x < lattice.out_width; ++x) {
        int32_t cell = 0;
        // The cell index is discarded because map visits columns cell by cell and needs only the
        // fraction.
        lattice_cell(x, lattice.out_width, lattice.step_x, &cell, &fraction_[size_t(x)]);
    }
}

void RowPositions::map(int32_t y, double* x_out, double* y_out) {
    const WarpLattice& lattice = lattice_;
    int32_t cy = 0;
    double fy = 0.0;
    lattice_cell(y, lattice.out_height, lattice.step_y, &cy, &fy);
    // The lattice between its two node rows first (between_rows), then along the row.
    const LatticeCorner corner = lattice_corner(lattice, 0, cy);
    for (int32_t i = 0; i < lattice.columns; ++i) {
        // The corner is taken at column 0, so adding i steps along the node row and corner.below
        // leads to the row beneath.
        const int64_t k = corner.k + i;
        row_x_[size_t(i)] = between_rows(lattice.map_x[k], lattice.map_x[k + corner.below], fy);
        row_y_[size_t(i)] = between_rows(lattice.map_y[k], lattice.map_y[k + corner.below], fy);
    }
    // The offsets start at the lattice's first_row, so cy is made relative to it. A null table
    // means every cell is interpolated.
    const int64_t* exact_row =
        lattice.exact_offset == nullptr
            ? nullptr
            : lattice.exact_offset + int64_t(cy - lattice.first_row) * cells_per_row_;
    const double* fraction = fraction_.data();
    for (int32_t c = 0; c < cells_per_row_; ++c) {
        int32_t first = 0, count = 0;
        cell_pixels(c, lattice.out_width, lattice.step_x, &first, &count);
        const int64_t offset = exact_row == nullptr ? kInterpolatedCell : exact_row[c];
        if (offset != kInterpolatedCell) {
            for (int32_t x = first; x < first + count; ++x) {
                exact_position(lattice, offset, c, cy, x, y, &x_out[x], &y_out[x]);
            }
            continue;
        }
        // The same two nodes for every pixel of the cell: a loop the compiler vectorises.
        const size_t right = size_t(c) + size_t(corner.right);
        // corner.right, found at column 0, is reused for all cells in the row.
        const double left_x = row_x_[size_t(c)], right_x = row_x_[right];
        const double left_y = row_y_[size_t(c)], right_y = row_y_[right];
        for (int32_t x = first; x < first + count; ++x) {
            x_out[x] = between_columns(left_x, right_x, fraction[x]);
            y_out[x] = between_columns(left_y, right_y, fraction[x]);
        }
    }
}

}  // namespace gridmill::warp
