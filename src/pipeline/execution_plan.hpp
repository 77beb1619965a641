#pragma once
// What one execution runs: the compiled program, the bands to read, the clip mask and the
// destinations that receive each finished strip.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "algebra/instruction.hpp"
#include "clip/clip_mask.hpp"
#include "pipeline/chain.hpp"
#include "source/raster_grid.hpp"

namespace gridmill::pipeline {

// One finished strip: `bands` planes of `rows` rows of `width` pixels, starting at output row
// `y_offset`; plane b starts band_stride floats after plane 0.
struct StripPixels {
    const float* pixels = nullptr;
    int32_t bands = 1;
    uint64_t band_stride = 0;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t y_offset = 0;

    const float* band(int32_t b) const { return pixels + uint64_t(b) * band_stride; }
};

// Receives finished strips. Called from the engine's workers, concurrently and in completion
// order; the pixels belong to the engine and are reused after the call returns.
using RowSink = std::function<void(const StripPixels& strip)>;

// One output band: its compiled program and the band slots it reads.
struct OutputBand {
    std::vector<algebra::Instruction> program;
    std::vector<int32_t> slots_read;
};

struct ExecutionPlan {
    // Of the last algebra operation, or every source band when the chain has none.
    std::vector<OutputBand> outputs;
    // The outputs carry a leading band axis: the expressions came as a list, or there are none.
    bool band_axis = false;
    std::vector<int32_t> bands;  // 0-based source bands to read, in slot order; never empty
    // Each slot's declared nodata, and the value an output pixel gets where a band its
    // expression reads holds it (unset: band values go through the algebra as numbers).
    std::vector<std::optional<double>> slot_nodata;
    std::optional<double> algebra_nodata;
    // The outputs' nodata tag.
    std::optional<double> nodata;
    float clip_fill = 0.0f;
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
