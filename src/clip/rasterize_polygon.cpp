#include "clip/rasterize_polygon.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace gridmill::clip {

namespace {

// A non-horizontal edge, from its end with the smaller y (nearer the top row) to the other, and
// the rows whose centre line it crosses: row_begin <= r < row_end.
struct Edge {
    PixelPoint low;
    PixelPoint high;
    int32_t row_begin;
    int32_t row_end;
};

// The smallest index k in [0, size] whose pixel centre k + 0.5 is at or after v (size when none).
int32_t first_centre_at_or_after(double v, int32_t size) {
    if (!(v > 0.5)) {
        return 0;
    }
    if (!(v <= size - 0.5)) {
        return size;
    }
    auto k = static_cast<int32_t>(std::ceil(v - 0.5));
    // v - 0.5 may round; settle the boundary by comparing with the exact centres.
    while (k + 0.5 < v) {
        ++k;
    }
    while (k > 0 && (k - 1) + 0.5 >= v) {
        --k;
    }
    return k;
}

// Where the edge crosses the line at height y. Always computed from the same end, so an edge shared
// by two rings gives the same crossing whichever way each ring runs.
double crossing_x(const Edge& edge, double y) {
    const double x =
        edge.low.x + (y - edge.low.y) * (edge.high.x - edge.low.x) / (edge.high.y - edge.low.y);
    if (std::isfinite(x)) {
        return x;
    }
    // Only coordinates near the limits of double overflow above; halved terms stay finite, so no
    // NaN ever reaches the sort.
    const double t = (0.5 * y - 0.5 * edge.low.y) / (0.5 * edge.high.y - 0.5 * edge.low.y);
    return edge.low.x * (1.0 - t) + edge.high.x * t;
}

// An edge that crosses the current row's centre line, and where.
struct ActiveEdge {
    double x;
    const Edge* edge;
};

// Sorts by x. From one row to the next the order barely changes (only where edges cross), so an
// insertion sort is close to linear; a row that needs many moves falls back to a full sort.
void sort_by_x(std::vector<ActiveEdge>& active) {
    const std::size_t move_budget = 8 * active.size() + 64;
    std::size_t moves = 0;
    for (std::size_t i = 1; i < active.size(); ++i) {
        const ActiveEdge item = active[i];
        std::size_t j = i;
        for (; j > 0 && item.x < active[j - 1].x; --j) {
            active[j] = active[j - 1];
        }
        active[j] = item;
        moves += i - j;
        if (moves > move_budget) {
            std::sort(active.begin(), active.end(),
                      [](const ActiveEdge& a, const ActiveEdge& b) { return a.x < b.x; });
            return;
        }
    }
}

}  // namespace

void rasterize_polygon(std::span<const PixelRing> rings, int32_t width, int32_t height,
                       RowSpans& rows) {
    if (width <= 0 || height <= 0) {
        return;
    }
    std::vector<Edge> edges;
    for (const PixelRing& ring : rings) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            PixelPoint low = ring[i];
            PixelPoint high = ring[(i + 1) % ring.size()];
            if (low.y == high.y) {
                continue;  // a horizontal edge crosses no centre line
            }
            if (high.y < low.y) {
                std::swap(low, high);
            }
            const Edge edge{low, high, first_centre_at_or_after(low.y, height),
                            first_centre_at_or_after(high.y, height)};
            if (edge.row_begin < edge.row_end) {
                edges.push_back(edge);
            }
        }
    }
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.row_begin < b.row_begin; });

    // Sweep the rows top to bottom, keeping only the edges that cross the current row.
    std::vector<ActiveEdge> active;
    std::size_t next_edge = 0;
    for (int32_t row = 0; row < height;) {
        if (active.empty()) {
            if (next_edge == edges.size()) {
                break;
            }
            row = std::max(row, edges[next_edge].row_begin);  // skip rows that nothing crosses
        }
        std::erase_if(active, [row](const ActiveEdge& a) { return a.edge->row_end <= row; });
        for (; next_edge < edges.size() && edges[next_edge].row_begin <= row; ++next_edge) {
            active.push_back({0.0, &edges[next_edge]});
        }
        const double centre_y = row + 0.5;
        for (ActiveEdge& a : active) {
            a.x = crossing_x(*a.edge, centre_y);
        }
        sort_by_x(active);
        // Even-odd: the pixels between the first and second crossing are inside, then between
        // the third and fourth, and so on.
        for (std::size_t k = 0; k + 1 < active.size(); k += 2) {
            const int32_t first = first_centre_at_or_after(active[k].x, width);
            const int32_t past_last = first_centre_at_or_after(active[k + 1].x, width);
            if (first < past_last) {
                rows[static_cast<std::size_t>(row)].push_back({first, past_last - 1});
            }
        }
        ++row;
    }
}

}  // namespace gridmill::clip
