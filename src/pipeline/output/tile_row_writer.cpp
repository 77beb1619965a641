#include "pipeline/output/tile_row_writer.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gdal_priv.h>

#include "pipeline/output/convert_pixels.hpp"
#include "pipeline/output/geotiff_writer.hpp"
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

// Writes a tile row of every band: `pixels` holds band planes `band_stride` pixels apart, rows
// `width` pixels apart, all of the writer's type.
void write_tile_row(TileRowWriter& writer, int32_t tile_row, const std::byte* pixels,
                    uint64_t band_stride) {
    const int32_t y0 = tile_row * writer.tile_rows;
    const int32_t rows = rows_of_tile_row(writer, tile_row);
    const GSpacing pixel = GSpacing(pixel_type_size(writer.type));
    std::lock_guard guard(output_lock());
    const CPLErr status = writer.dataset->RasterIO(
        GF_Write, 0, y0, writer.width, rows, const_cast<std::byte*>(pixels), writer.width, rows,
        gdal_data_type(writer.type), writer.bands, nullptr, pixel, GSpacing(writer.width) * pixel,
        GSpacing(band_stride) * pixel, nullptr);
    if (status != CE_None) {
        throw std::runtime_error("Write failed: " + writer.path + ": " +
                                 source::last_gdal_error_about(writer.path));
    }
}

// Converts `rows` rows of every band of the strip, from its row `first_row`, into `destination`,
// whose band planes are `plane` pixels apart.
void convert_rows(const TileRowWriter& writer, const StripPixels& strip, int32_t first_row,
                  int32_t rows, std::byte* destination, uint64_t plane) {
    const size_t row_pixels = size_t(strip.width);
    const size_t size = pixel_type_size(writer.type);
    for (int32_t b = 0; b < writer.bands; ++b) {
        convert_pixels(strip.band(b) + size_t(first_row) * row_pixels, size_t(rows) * row_pixels,
                       writer.type, writer.nodata, destination + size_t(b) * plane * size);
    }
}

// Writes a whole tile row held by the strip from its row `first_row`: straight from the strip
// when the file holds float32, else through a converted copy.
void write_whole_tile_row(TileRowWriter& writer, const StripPixels& strip, int32_t first_row,
                          int32_t tile_row) {
    const size_t offset = size_t(first_row) * size_t(strip.width);
    if (writer.type == PixelType::Float32) {
        write_tile_row(writer, tile_row, reinterpret_cast<const std::byte*>(strip.pixels + offset),
                       strip.band_stride);
        return;
    }
    const int32_t rows = rows_of_tile_row(writer, tile_row);
    const uint64_t plane = uint64_t(rows) * uint64_t(strip.width);
    std::unique_ptr<std::byte[]> converted(
        new std::byte[plane * uint64_t(writer.bands) * pixel_type_size(writer.type)]);
    convert_rows(writer, strip, first_row, rows, converted.get(), plane);
    write_tile_row(writer, tile_row, converted.get(), plane);
}

}  // namespace

void gather_rows(TileRowWriter& writer, const StripPixels& strip) {
    const size_t row_pixels = size_t(strip.width);
    const size_t pixel_size = pixel_type_size(writer.type);
    const int32_t y0 = strip.y_offset;
    const int32_t rows = strip.rows;
    struct Piece {
        int32_t tile_row;
        int32_t y;                         // first output row of the piece
        int32_t count;                     // rows of the piece
        std::byte* destination = nullptr;  // null: the piece is a whole tile row
        uint64_t plane = 0;                // pixels between the bands of `destination`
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
    // so the conversions below run outside the lock.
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
                entry->second.pixels.reset(
                    new std::byte[piece.plane * size_t(writer.bands) * pixel_size]);
                entry->second.rows_missing = tile_height;
            }
            const int32_t offset = piece.y - piece.tile_row * writer.tile_rows;
            piece.destination =
                entry->second.pixels.get() + size_t(offset) * row_pixels * pixel_size;
        }
    }
    for (const Piece& piece : pieces) {
        if (piece.destination) {
            convert_rows(writer, strip, piece.y - y0, piece.count, piece.destination, piece.plane);
        }
    }
    std::vector<std::unique_ptr<std::byte[]>> completed(pieces.size());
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
        const Piece& piece = pieces[i];
        if (!piece.destination) {
            write_whole_tile_row(writer, strip, piece.y - y0, piece.tile_row);
        } else if (completed[i]) {
            write_tile_row(writer, piece.tile_row, completed[i].get(), piece.plane);
        }
    }
}

}  // namespace gridmill::pipeline
