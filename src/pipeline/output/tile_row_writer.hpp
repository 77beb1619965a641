#pragma once
// Writes an output's bands in whole tile rows: finished strips are gathered until every row of a
// tile row has arrived; the worker that completes a tile row encodes its tiles and appends them to
// the file. Memory holds only the tile rows still incomplete.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/execution_plan.hpp"
#include "pipeline/output/tiff_writer.hpp"

namespace gridmill::pipeline {

struct TileRowWriter {
    TiffWriter* file = nullptr;    // its layout gives the size, bands, type and tiles
    std::optional<double> nodata;  // pixels holding it are written as it

    struct PartialTileRow {
        std::unique_ptr<std::byte[]> pixels;  // band after band, of the file's type
        int32_t rows_missing = 0;
    };
    std::mutex lock;                            // guards `partial`
    std::map<int32_t, PartialTileRow> partial;  // by tile row index

    // Tiles that hold one pixel value throughout (a clip's fill, a nodata frame) encode to the
    // same bytes: those bytes by that pixel's bytes, each encoded once per file.
    std::mutex uniform_lock;
    std::map<std::string, std::vector<uint8_t>> uniform_tiles;
};

// Converts the strip's rows into their tile rows and encodes and appends every tile row they
// complete, every band at once. Throws "Write failed: <path>: ...". Called by the workers
// concurrently; strips never overlap.
void gather_rows(TileRowWriter& writer, const StripPixels& strip);

}  // namespace gridmill::pipeline
