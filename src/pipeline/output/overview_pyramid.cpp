/*
 * Computes every overview level while the output rows stream through. Rows enter at
 * add_overview_rows, are combined into rows of the next level by add_nearest_rows or
 * add_average_rows, and each completed row goes through emit to the sink and back into
 * add_overview_rows_held, until the smallest level ends the recursion. Averaging keeps partly
 * summed rows in `pending`, guarded by the pyramid's lock, because the sources of one overview row
 * may come in different calls; nearest keeps nothing between calls. start_overview_pyramid must
 * run first, and each full-resolution row must be added exactly once.
 */
#include "pipeline/output/overview_pyramid.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "pipeline/option_names.hpp"
#include "pipeline/output/convert_pixels.hpp"

namespace gridmill::pipeline {
namespace {

// One source index and its share of a destination pixel, in units of 1/destination size.
struct Share {
    int32_t source;
    int64_t weight;
};

// The source pixels under destination pixel `i` along an axis of `n_source` pixels shown as
// `n_destination`: pixel i covers [i·n_source, (i+1)·n_source) and source pixel j covers
// [j·n_destination, (j+1)·n_destination), in units of 1/n_destination of a source pixel.
int64_t overlap_of(int32_t j, int32_t i, int32_t n_source, int32_t n_destination) {
    // With 5 source pixels shown as 2, destination 0 spans [0, 5) and source 2 spans [4, 6), so
    // their overlap is 1, while sources 0 and 1 give 2 each. The overlaps of one destination pixel
    // add up to n_source. The products are taken in 64 bits because two large sizes multiplied
    // overflow 32.
    const int64_t lo = int64_t(i) * n_source;
    return std::min(lo + n_source, (int64_t(j) + 1) * n_destination) -
           std::max(lo, int64_t(j) * n_destination);
}

// The source pixels with a share of destination pixel `i`: [first, end).
std::pair<int32_t, int32_t> sources_of(int32_t i, int32_t n_source, int32_t n_destination) {
    const int64_t lo = int64_t(i) * n_source;
    // Rounded up so that a source pixel covered only in part still counts: for 5 shown as 2, pixel
    // 0 takes [0, 3) and pixel 1 takes [2, 5), and both share source 2.
    const int64_t end = (lo + n_source + n_destination - 1) / n_destination;
    return {int32_t(lo / n_destination), int32_t(std::min<int64_t>(end, n_source))};
}

std::vector<Share> shares_of(int32_t i, int32_t n_source, int32_t n_destination) {
    const auto [first, end] = sources_of(i, n_source, n_destination);
    std::vector<Share> shares;
    for (int32_t j = first; j < end; ++j) {
        shares.push_back({j, overlap_of(j, i, n_source, n_destination)});
    }
    return shares;
}

// The source pixel GDAL takes for destination pixel `i`: floor(i·r + 0.5) in double arithmetic
// (where i·r is a tie, its rounding decides).
int32_t nearest_of(int32_t i, int32_t n_source, int32_t n_destination) {
    // For 5 shown as 2 the ratio is 2.5, so pixel 0 takes source 0 and pixel 1 takes floor(2.5 +
    // 0.5) = 3.
    const double ratio = double(n_source) / double(n_destination);
    const auto index = int64_t(std::floor(double(i) * ratio + 0.5));
    return int32_t(std::min<int64_t>(index, n_source - 1));
}

// The destination rows that source row `y` contributes to.
std::pair<int32_t, int32_t> destinations_of(int32_t y, int32_t n_source, int32_t n_destination) {
    // The inverse of sources_of. For 5 rows shown as 2, source row 2 feeds both: first = 4 / 5 = 0
    // and last = (6 - 1) / 5 = 1. The - 1 keeps a source row that ends exactly on a boundary out
    // of the next overview row.
    const int32_t first = int32_t(int64_t(y) * n_destination / n_source);
    const int32_t last = int32_t(
        std::min<int64_t>(n_destination - 1, ((int64_t(y) + 1) * n_destination - 1) / n_source));
    return {first, last};
}

// NaN is left out whatever the nodata value is. It needs its own test, because a comparison with a
// NaN nodata value would find every pixel different and so valid.
bool is_valid(float value, std::optional<float> nodata) {
    return !std::isnan(value) && (!nodata || value != *nodata);
}

struct FinishedRow {
    int32_t row;
    std::vector<float> pixels;  // band planes of the level's width
};

// `value` as the output type holds it.
float held_by_type(float value, const OverviewPyramid& pyramid) {
    // The value makes a round trip through the output type, so later levels start from what the
    // file stores. The buffer is aligned for the widest type it may be read back as; types outside
    // the integer cases return the value as it came.
    alignas(8) unsigned char held[8];
    convert_pixels(&value, 1, pyramid.type, pyramid.nodata, held);
    switch (pyramid.type) {
        case PixelType::UInt8:
            return float(*reinterpret_cast<const uint8_t*>(held));
        case PixelType::Int8:
            return float(*reinterpret_cast<const int8_t*>(held));
        case PixelType::UInt16:
            return float(*reinterpret_cast<const uint16_t*>(held));
        case PixelType::Int16:
            return float(*reinterpret_cast<const int16_t*>(held));
        case PixelType::UInt32:
            return float(*reinterpret_cast<const uint32_t*>(held));
        case PixelType::Int32:
            return float(*reinterpret_cast<const int32_t*>(held));
        default:
            return value;
    }
}

// An average pixel: nodata (or 0) where no valid pixel lies under it; for integer types rounded
// half away from zero in double arithmetic.
float finished_value(double sum, double weight, const OverviewPyramid& pyramid) {
    if (weight <= 0.0) {
        return float(pyramid.nodata.value_or(0.0));
    }
    const double mean = sum / weight;
    // A mean of 2.5 becomes 3 and one of -2.5 becomes -3 in an integer file.
    return float(is_integer(pyramid.type) ? std::round(mean) : mean);
}

// The finished rows a pixel's value needs no further source rows for, handed on to the sink and
// to the next level.
void emit(OverviewPyramid& pyramid, int32_t level, std::vector<FinishedRow>& finished) {
    const int32_t width = pyramid.sizes[size_t(level)].width;
    for (FinishedRow& row : finished) {
        for (float& value : row.pixels) {
            value = held_by_type(value, pyramid);
        }
        // The strip only borrows the row's pixels, which live until emit returns, so a sink that
        // needs them later has to copy them.
        StripPixels strip;
        strip.pixels = row.pixels.data();
        strip.bands = pyramid.bands;
        strip.band_stride = uint64_t(width);
        strip.width = width;
        strip.rows = 1;
        strip.y_offset = row.row;
        pyramid.sink(level, strip);
        // This may lock the pyramid again to sum the next level, so emit must be called with the
        // lock released. The sink above also runs unlocked and can be entered by several workers
        // at once.
        add_overview_rows_held(pyramid, level, strip);
    }
}

// An overview row here depends on a single source row, so it is finished as soon as that row
// arrives and needs neither the lock nor `pending`.
void add_nearest_rows(OverviewPyramid& pyramid, int32_t level, const StripPixels& rows) {
    const LevelSize source = pyramid.sizes[size_t(level)];
    const LevelSize target = pyramid.sizes[size_t(level) + 1];
    std::vector<int32_t> columns(size_t(target.width));
    for (int32_t x = 0; x < target.width; ++x) {
        columns[size_t(x)] = nearest_of(x, source.width, target.width);
    }
    std::vector<FinishedRow> finished;
    for (int32_t y = rows.y_offset; y < rows.y_offset + rows.rows; ++y) {
        const auto [first, last] = destinations_of(y, source.height, target.height);
        for (int32_t i = first; i <= last; ++i) {
            // destinations_of gives every overview row that overlaps y, but just the one whose
            // nearest source is y may copy it; otherwise a row would be emitted once for each
            // source row under it. For 5 rows shown as 2, rows 0 and 3 are used and the others are
            // skipped.
            if (nearest_of(i, source.height, target.height) != y) {
                continue;
            }
            FinishedRow row{i, std::vector<float>(size_t(target.width) * size_t(pyramid.bands))};
            for (int32_t b = 0; b < pyramid.bands; ++b) {
                const float* line = rows.band(b) + size_t(y - rows.y_offset) * size_t(rows.width);
                for (int32_t x = 0; x < target.width; ++x) {
                    row.pixels[size_t(b) * size_t(target.width) + size_t(x)] =
                        line[columns[size_t(x)]];
                }
            }
            finished.push_back(std::move(row));
        }
    }
    emit(pyramid, level + 1, finished);
}

// Averages in two steps: each source row is first reduced along x into local sums, then added to
// the overview rows it overlaps. With columns 1, 2, 3, 4, 5 shown as 2, the first pixel sums 2·1 +
// 2·2 + 1·3 = 9 over a weight of 5, giving 1.8; if the 3 is nodata, it is 6 over 4, giving 1.5.
void add_average_rows(OverviewPyramid& pyramid, int32_t level, const StripPixels& rows) {
    const LevelSize source = pyramid.sizes[size_t(level)];
    const LevelSize target = pyramid.sizes[size_t(level) + 1];
    std::vector<std::vector<Share>> columns(size_t(target.width));
    for (int32_t x = 0; x < target.width; ++x) {
        // The shares along x are the same for every row, so they are worked out once per call.
        columns[size_t(x)] = shares_of(x, source.width, target.width);
    }
    const std::optional<float> nodata =
        pyramid.nodata ? std::optional<float>(float(*pyramid.nodata)) : std::nullopt;
    const size_t row_values = size_t(target.width) * size_t(pyramid.bands);
    std::vector<double> sums(row_values);
    std::vector<double> weights(row_values);
    std::vector<FinishedRow> finished;
    for (int32_t y = rows.y_offset; y < rows.y_offset + rows.rows; ++y) {
        // This row's weighted sums along each overview row, before its weight across rows.
        for (int32_t b = 0; b < pyramid.bands; ++b) {
            const float* line = rows.band(b) + size_t(y - rows.y_offset) * size_t(rows.width);
            for (int32_t x = 0; x < target.width; ++x) {
                double sum = 0.0;
                double weight = 0.0;
                for (const Share& share : columns[size_t(x)]) {
                    const float value = line[share.source];
                    if (is_valid(value, nodata)) {
                        sum += double(share.weight) * double(value);
                        weight += double(share.weight);
                    }
                }
                sums[size_t(b) * size_t(target.width) + size_t(x)] = sum;
                weights[size_t(b) * size_t(target.width) + size_t(x)] = weight;
            }
        }
        const auto [first, last] = destinations_of(y, source.height, target.height);
        // Taken once per source row, after the work along x is done, so workers wait for each
        // other only while adding to the shared sums. It is released at the end of each turn of
        // the loop, before emit runs.
        std::lock_guard guard(pyramid.lock);
        for (int32_t i = first; i <= last; ++i) {
            auto [entry, fresh] = pyramid.pending[size_t(level)].try_emplace(i);
            OverviewPyramid::PendingRow& pending = entry->second;
            // Whichever worker reaches an overview row first sets it up. The count covers all of
            // its source rows, including those that other calls will bring, so a row added twice
            // would finish it too early.
            if (fresh) {
                const auto [first_row, end_row] = sources_of(i, source.height, target.height);
                pending.sums.assign(row_values, 0.0);
                pending.weights.assign(row_values, 0.0);
                pending.rows_missing = end_row - first_row;
            }
            // The weight of a source pixel is its overlap in y times its overlap in x: for 5 × 5
            // shown as 2 × 2, the weights under one pixel add up to 25 when all are valid.
            const auto row_weight = double(overlap_of(y, i, source.height, target.height));
            for (size_t v = 0; v < row_values; ++v) {
                pending.sums[v] += row_weight * sums[v];
                pending.weights[v] += row_weight * weights[v];
            }
            // The worker that adds the last source row finishes the overview row and drops its
            // sums, so memory holds just the rows still in progress.
            if (--pending.rows_missing == 0) {
                FinishedRow row{i, std::vector<float>(row_values)};
                for (size_t v = 0; v < row_values; ++v) {
                    row.pixels[v] = finished_value(pending.sums[v], pending.weights[v], pyramid);
                }
                finished.push_back(std::move(row));
                pyramid.pending[size_t(level)].erase(entry);
            }
        }
    }
    emit(pyramid, level + 1, finished);
}

}  // namespace

OverviewResampling overview_resampling_from_name(std::string_view name) {
    if (is_option_name(name, "average")) {
        return OverviewResampling::Average;
    }
    if (is_option_name(name, "nearest")) {
        return OverviewResampling::Nearest;
    }
    throw std::invalid_argument("Unknown overview_resampling '" + std::string(name) +
                                "': use one of average, nearest");
}

std::vector<LevelSize> overview_levels(int32_t width, int32_t height, int32_t tile_size) {
    std::vector<LevelSize> levels;
    LevelSize size{width, height};
    // Halving goes on while either side exceeds a tile: 1000 × 600 with tiles of 256 gives 500 ×
    // 300, then 250 × 150. A side stops at 1, so a long thin raster keeps a valid width; tile_size
    // must be at least 1 for the loop to end.
    while (size.width > tile_size || size.height > tile_size) {
        size = {std::max(1, size.width / 2), std::max(1, size.height / 2)};
        levels.push_back(size);
    }
    return levels;
}

void start_overview_pyramid(OverviewPyramid& pyramid, LevelSize full,
                            const std::vector<LevelSize>& levels) {
    pyramid.sizes = {full};
    pyramid.sizes.insert(pyramid.sizes.end(), levels.begin(), levels.end());
    // pending[k] sums the rows of level k + 1, so it has one entry fewer than `sizes`. Assigning
    // it discards sums left from an earlier run.
    pyramid.pending.assign(levels.size(), {});
}

void add_overview_rows(OverviewPyramid& pyramid, int32_t level, const StripPixels& rows) {
    // The smallest level has nothing below it, so its rows need no conversion.
    if (size_t(level) + 1 >= pyramid.sizes.size()) {
        return;
    }
    if (level == 0 && is_integer(pyramid.type)) {
        // The overviews are computed from the full resolution as the file holds it.
        const size_t count = size_t(rows.width) * size_t(rows.rows);
        std::vector<float> held(count * size_t(rows.bands));
        for (int32_t b = 0; b < rows.bands; ++b) {
            for (size_t i = 0; i < count; ++i) {
                held[size_t(b) * count + i] = held_by_type(rows.band(b)[i], pyramid);
            }
        }
        StripPixels typed = rows;
        // `held` packs the bands without gaps, hence the new stride. It has to outlive the call
        // below, which reads it through this pointer.
        typed.pixels = held.data();
        typed.band_stride = count;
        return add_overview_rows_held(pyramid, level, typed);
    }
    add_overview_rows_held(pyramid, level, rows);
}

void add_overview_rows_held(OverviewPyramid& pyramid, int32_t level, const StripPixels& rows) {
    // Ends the recursion that emit starts, once the rows belong to the last level.
    if (size_t(level) + 1 >= pyramid.sizes.size()) {
        return;
    }
    if (pyramid.resampling == OverviewResampling::Nearest) {
        add_nearest_rows(pyramid, level, rows);
    } else {
        add_average_rows(pyramid, level, rows);
    }
}

}  // namespace gridmill::pipeline
