#pragma once
// The overview levels of a Cloud-Optimized GeoTIFF, computed from the output rows as they stream
// in, in any order: each level halves the one before it (sizes rounded down) until it fits in one
// tile, and each is computed from the level before it, as GDAL computes them: "average" weights
// every pixel by the area of it that the overview pixel covers, leaving nodata out; "nearest"
// takes the pixel at the overview pixel's centre.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "pipeline/execution_plan.hpp"
#include "pipeline/pixel_type.hpp"

namespace gridmill::pipeline {

enum class OverviewResampling { Average, Nearest };

// "average" or "nearest", in any case. Throws std::invalid_argument naming the value.
OverviewResampling overview_resampling_from_name(std::string_view name);

struct LevelSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The overview levels of a width × height output with square tiles of `tile_size`: none when it
// fits in one tile.
std::vector<LevelSize> overview_levels(int32_t width, int32_t height, int32_t tile_size);

// Receives the finished rows of overview level `level` (1 for the first), as float values that the
// output type holds exactly.
using OverviewRowsSink = std::function<void(int32_t level, const StripPixels& rows)>;

struct OverviewPyramid {
    OverviewResampling resampling = OverviewResampling::Average;
    PixelType type = PixelType::Float32;
    std::optional<double> nodata;
    int32_t bands = 1;
    std::vector<LevelSize> sizes;  // sizes[0]: the full resolution; then every overview level
    OverviewRowsSink sink;

    // An overview row being summed: per band and pixel, the weighted sum of the valid values and
    // their weight, and the source rows still to come.
    struct PendingRow {
        std::vector<double> sums;
        std::vector<double> weights;
        int32_t rows_missing = 0;
    };
    std::mutex lock;                                     // guards `pending`
    std::vector<std::map<int32_t, PendingRow>> pending;  // per overview level, by row
};

// Sets the pyramid up for `levels` below a full resolution of `full`.
void start_overview_pyramid(OverviewPyramid& pyramid, LevelSize full,
                            const std::vector<LevelSize>& levels);

// Adds rows of `level` (0: the full resolution as computed; they are first rounded as the output
// type holds them) to the level below, and every row they complete to the sink and to the level
// after it. Called by the workers concurrently; their rows never overlap.
void add_overview_rows(OverviewPyramid& pyramid, int32_t level, const StripPixels& rows);
// The same for rows that the output type holds exactly.
void add_overview_rows_held(OverviewPyramid& pyramid, int32_t level, const StripPixels& rows);

}  // namespace gridmill::pipeline
