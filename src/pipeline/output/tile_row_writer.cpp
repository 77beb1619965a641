#include "pipeline/output/tile_row_writer.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gdal_priv.h>

#include "source/gdal_errors.hpp"

namespace gridmill::pipeline {
namespace {

// Serialises writes to output bands: GDAL datasets are not safe to write from several threads, and
// every execution in the process shares this one lock.
std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

int32_t rows_of_tile_row(const TileRowWriter& writer, int32_t tile_row) {
    const int64_t first = int64_t(tile_row) * writer.tile_rows;
    return int32_t(std::min<int64_t>(writer.tile_rows, writer.height - first));
}

// Writes a tile row of every band: `pixels` holds band planes `band_stride` floats apart, rows
// `width` floats apart.
void write_tile_row(TileRowWriter& writer, int32_t tile_row, const float* pixels,
                    uint64_t band_stride) {
    const int32_t y0 = tile_row * writer.tile_rows;
    const int32_t rows = rows_of_tile_row(writer, tile_row);
    std::lock_guard guard(output_lock());
    const CPLErr status = writer.dataset->RasterIO(
        GF_Write, 0, y0, writer.width, rows, const_cast<float*>(pixels), writer.width, rows,
        GDT_Float32, writer.bands, nullptr, sizeof(float), GSpacing(writer.width) * sizeof(float),
        GSpacing(band_stride) * sizeof(float), nullptr);
    if (status != CE_None) {
        throw std::runtime_error("Write failed: " + writer.path + ": " +
                                 source::last_gdal_error_about(writer.path));
    }
}

}  // namespace

void gather_rows(TileRowWriter& writer, const StripPixels& strip) {
    const size_t row_pixels = size_t(strip.width);
    const int32_t y0 = strip.y_offset;
    const int32_t rows = strip.rows;
    struct Piece {
        int32_t tile_row;
        int32_t y;                     // first output row of the piece
        int32_t count;                 // rows of the piece
        float* destination = nullptr;  // null: the piece is a whole tile row
        uint64_t plane = 0;            // floats between the bands of `destination`
    };
    std::vector<Piece> pieces;
    for (int32_t y = y0; y < y0 + rows;) {
        const int32_t tile_row = y / writer.tile_rows;
        const int32_t tile_first = tile_row * writer.tile_rows;
        const int32_t tile_height = rows_of_tile_row(writer, tile_row);
        const int32_t count = std::min(y0 + rows, tile_first + tile_height) - y;
        pieces.push_back({tile_row, y, count});
        y += count;
    }
    // Buffers of partial tile rows (band after band) stay in place until their last rows arrive,
    // so the copies below run outside the lock.
    {
        std::lock_guard guard(writer.lock);
        for (Piece& piece : pieces) {
            const int32_t tile_height = rows_of_tile_row(writer, piece.tile_row);
            if (piece.count == tile_height) {
                continue;
            }
            piece.plane = size_t(tile_height) * row_pixels;
            auto [entry, fresh] = writer.partial.try_emplace(piece.tile_row);
            if (fresh) {
                entry->second.pixels.reset(new float[piece.plane * size_t(writer.bands)]);
                entry->second.rows_missing = tile_height;
            }
            const int32_t offset = piece.y - piece.tile_row * writer.tile_rows;
            piece.destination = entry->second.pixels.get() + size_t(offset) * row_pixels;
        }
    }
    for (const Piece& piece : pieces) {
        if (piece.destination) {
            for (int32_t b = 0; b < writer.bands; ++b) {
                std::copy_n(strip.band(b) + size_t(piece.y - y0) * row_pixels,
                            size_t(piece.count) * row_pixels,
                            piece.destination + size_t(b) * piece.plane);
            }
        }
    }
    std::vector<std::unique_ptr<float[]>> completed(pieces.size());
    {
        std::lock_guard guard(writer.lock);
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (!pieces[i].destination) {
                continue;
            }
            auto entry = writer.partial.find(pieces[i].tile_row);
            entry->second.rows_missing -= pieces[i].count;
            if (entry->second.rows_missing == 0) {
                completed[i] = std::move(entry->second.pixels);
                writer.partial.erase(entry);
            }
        }
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].destination) {
            write_tile_row(writer, pieces[i].tile_row,
                           strip.pixels + size_t(pieces[i].y - y0) * row_pixels, strip.band_stride);
        } else if (completed[i]) {
            write_tile_row(writer, pieces[i].tile_row, completed[i].get(), pieces[i].plane);
        }
    }
}

}  // namespace gridmill::pipeline
