#pragma once
// What one execution runs: the compiled program, the bands to read, the clip mask and the
// destinations that receive each finished strip.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algebra/instruction.hpp"
#include "clip/clip_mask.hpp"
#include "pipeline/chain.hpp"
#include "source/raster_grid.hpp"

namespace gridmill::pipeline {

// Receives one finished strip: `rows` rows of `width` pixels starting at output row `y_offset`.
// Called from the engine's workers, concurrently and in completion order; the pixels belong to
// the engine and are reused after the call returns.
using RowSink =
    std::function<void(int32_t width, int32_t rows, const float* pixels, int32_t y_offset)>;

struct ExecutionPlan {
    std::vector<algebra::Instruction> program;  // of the last algebra operation
    std::vector<int32_t> bands;  // 0-based source bands to read, in slot order; never empty
    bool has_mask = false;
    clip::ClipMask mask;  // union of every clip, on the output grid
    // Destinations, each called for every finished strip in this order (those that are set).
    RowSink file_sink;  // the output GeoTIFF
    RowSink stream_sink;
    RowSink memory_sink;
    bool has_reproject = false;
    ReprojectParams reproject;
    source::RasterGrid output_grid;  // the grid the plan produces: target grid, or the source's
};

}  // namespace gridmill::pipeline
