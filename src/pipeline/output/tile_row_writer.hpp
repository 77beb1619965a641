#pragma once
// Writes an output's bands in whole tile rows: finished strips are gathered until every row of a
// tile row has arrived, and only then is the tile row written, so that GDAL encodes each tile
// once, whole, and never reads back a tile that is still being encoded.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pipeline/execution_plan.hpp"
#include "pipeline/pixel_type.hpp"

class GDALDataset;

namespace gridmill::pipeline {

struct TileRowWriter {
    GDALDataset* dataset = nullptr;  // written in all its bands
    int32_t bands = 1;
    std::string path;  // the caller's name for the file, for errors
    int32_t width = 0;
    int32_t height = 0;
    int32_t tile_rows = 0;                // rows of one tile row (the last one may be shorter)
    PixelType type = PixelType::Float32;  // of the file's bands
    std::optional<double> nodata;         // pixels holding it are written as it

    struct PartialTileRow {
        std::unique_ptr<std::byte[]> pixels;  // band after band, of `type`
        int32_t rows_missing = 0;
    };
    std::mutex lock;                            // guards `partial`
    std::map<int32_t, PartialTileRow> partial;  // by tile row index
};

// Converts the strip's rows into their tile rows and writes every tile row they complete (under the
// engines' output lock), every band at once. Throws "Write failed: <path>: <GDAL's text>".
// Called by the workers concurrently; strips never overlap.
void gather_rows(TileRowWriter& writer, const StripPixels& strip);

}  // namespace gridmill::pipeline
