#include "pipeline/output/tile_row_writer.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pipeline/output/convert_pixels.hpp"
#include "pipeline/output/tile_encoding.hpp"

namespace gridmill::pipeline {
namespace {

int32_t rows_of_tile_row(const TiffLayout& layout, int32_t tile_row) {
    const int64_t first = int64_t(tile_row) * layout.tile_size;
    return int32_t(std::min<int64_t>(layout.tile_size, layout.height - first));
}

// Interleaves `columns` pixels of every band plane (planes `plane_bytes` apart) into `out`.
template <size_t kSize>
void interleave(const std::byte* planes, uint64_t plane_bytes, int32_t bands, int32_t columns,
                std::byte* out) {
    for (int32_t x = 0; x < columns; ++x) {
        for (int32_t b = 0; b < bands; ++b) {
            std::memcpy(out, planes + uint64_t(b) * plane_bytes + uint64_t(x) * kSize, kSize);
            out += kSize;
        }
    }
}

// The tile at `column` of a tile row whose band planes (`band_stride` pixels apart, rows `width`
// pixels apart) start at `planar`: pixel-interleaved, padded with zeros to a whole tile.
// `tile` is the worker's own buffer, kept from tile to tile; only an edge tile's padding is zeroed.
void gather_tile(const TiffLayout& layout, const std::byte* planar, uint64_t band_stride,
                 int32_t rows, int64_t column, std::vector<uint8_t>& tile) {
    const size_t size = pixel_type_size(layout.type);
    const int64_t x0 = column * layout.tile_size;
    const auto columns = int32_t(std::min<int64_t>(layout.tile_size, layout.width - x0));
    const size_t tile_row_bytes = size_t(layout.tile_size) * size_t(layout.bands) * size;
    tile.resize(layout.tile_bytes());
    if (columns < layout.tile_size || rows < layout.tile_size) {
        std::fill(tile.begin(), tile.end(), uint8_t{0});
    }
    for (int32_t y = 0; y < rows; ++y) {
        const std::byte* row =
            planar + (uint64_t(y) * uint64_t(layout.width) + uint64_t(x0)) * size;
        auto* out = reinterpret_cast<std::byte*>(tile.data() + size_t(y) * tile_row_bytes);
        const uint64_t plane_bytes = band_stride * size;
        if (layout.bands == 1) {
            std::memcpy(out, row, size_t(columns) * size);
        } else if (size == 1) {
            interleave<1>(row, plane_bytes, layout.bands, columns, out);
        } else if (size == 2) {
            interleave<2>(row, plane_bytes, layout.bands, columns, out);
        } else if (size == 4) {
            interleave<4>(row, plane_bytes, layout.bands, columns, out);
        } else {
            interleave<8>(row, plane_bytes, layout.bands, columns, out);
        }
    }
}

// Whether every pixel of the tile (`pixel_bytes` each) repeats the first one.
bool holds_one_value(const std::vector<uint8_t>& tile, size_t pixel_bytes) {
    return tile.size() <= pixel_bytes ||
           std::memcmp(tile.data(), tile.data() + pixel_bytes, tile.size() - pixel_bytes) == 0;
}

// The tile's encoded bytes (encode_tile); a tile of one value is encoded once per file and value,
// and its bytes stay in the writer.
std::span<const uint8_t> encoded_tile(TileRowWriter& writer, std::vector<uint8_t>& tile) {
    const TiffLayout& layout = writer.file->layout;
    const auto encode = [&] {
        return encode_tile(tile, layout.tile_size, layout.tile_size, layout.bands, layout.type,
                           layout.encoding);
    };
    const size_t pixel_bytes = size_t(layout.bands) * pixel_type_size(layout.type);
    if (!holds_one_value(tile, pixel_bytes)) {
        return encode();
    }
    std::string value(reinterpret_cast<const char*>(tile.data()), pixel_bytes);
    {
        std::lock_guard guard(writer.uniform_lock);
        if (const auto found = writer.uniform_tiles.find(value);
            found != writer.uniform_tiles.end()) {
            return found->second;
        }
    }
    const std::span<const uint8_t> encoded = encode();
    std::lock_guard guard(writer.uniform_lock);
    const auto kept =
        writer.uniform_tiles.try_emplace(std::move(value), encoded.begin(), encoded.end());
    return kept.first->second;
}

// Encodes and appends every tile of a tile row held in band planes of the file's type.
void write_tile_row(TileRowWriter& writer, int32_t tile_row, const std::byte* planar,
                    uint64_t band_stride) {
    const TiffLayout& layout = writer.file->layout;
    const int32_t rows = rows_of_tile_row(layout, tile_row);
    for (int64_t column = 0; column < layout.tiles_across(); ++column) {
        thread_local std::vector<uint8_t> tile;
        gather_tile(layout, planar, band_stride, rows, column, tile);
        append_tile(*writer.file, int64_t(tile_row) * layout.tiles_across() + column,
                    encoded_tile(writer, tile));
    }
}

// Converts `rows` rows of every band of the strip, from its row `first_row`, into `destination`,
// whose band planes are `plane` pixels apart.
void convert_rows(const TileRowWriter& writer, const StripPixels& strip, int32_t first_row,
                  int32_t rows, std::byte* destination, uint64_t plane) {
    const TiffLayout& layout = writer.file->layout;
    const size_t row_pixels = size_t(strip.width);
    const size_t size = pixel_type_size(layout.type);
    for (int32_t b = 0; b < layout.bands; ++b) {
        convert_pixels(strip.band(b) + size_t(first_row) * row_pixels, size_t(rows) * row_pixels,
                       layout.type, writer.nodata, destination + size_t(b) * plane * size);
    }
}

// Writes a whole tile row held by the strip from its row `first_row`: straight from the strip
// when the file holds float32, else through a converted copy.
void write_whole_tile_row(TileRowWriter& writer, const StripPixels& strip, int32_t first_row,
                          int32_t tile_row) {
    const TiffLayout& layout = writer.file->layout;
    const size_t offset = size_t(first_row) * size_t(strip.width);
    if (layout.type == PixelType::Float32) {
        write_tile_row(writer, tile_row, reinterpret_cast<const std::byte*>(strip.pixels + offset),
                       strip.band_stride);
        return;
    }
    const int32_t rows = rows_of_tile_row(layout, tile_row);
    const uint64_t plane = uint64_t(rows) * uint64_t(strip.width);
    std::unique_ptr<std::byte[]> converted(
        new std::byte[plane * uint64_t(layout.bands) * pixel_type_size(layout.type)]);
    convert_rows(writer, strip, first_row, rows, converted.get(), plane);
    write_tile_row(writer, tile_row, converted.get(), plane);
}

}  // namespace

void gather_rows(TileRowWriter& writer, const StripPixels& strip) {
    const TiffLayout& layout = writer.file->layout;
    const size_t row_pixels = size_t(strip.width);
    const size_t pixel_size = pixel_type_size(layout.type);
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
        const int32_t tile_row = y / layout.tile_size;
        const int32_t tile_first = tile_row * layout.tile_size;
        const int32_t tile_height = rows_of_tile_row(layout, tile_row);
        const int32_t count = std::min(y0 + rows, tile_first + tile_height) - y;
        pieces.push_back({tile_row, y, count});
        y += count;
    }
    // Buffers of partial tile rows (band after band) stay in place until their last rows arrive,
    // so the conversions below run outside the lock.
    {
        std::lock_guard guard(writer.lock);
        for (Piece& piece : pieces) {
            const int32_t tile_height = rows_of_tile_row(layout, piece.tile_row);
            if (piece.count == tile_height) {
                continue;
            }
            piece.plane = size_t(tile_height) * row_pixels;
            auto [entry, fresh] = writer.partial.try_emplace(piece.tile_row);
            if (fresh) {
                entry->second.pixels.reset(
                    new std::byte[piece.plane * size_t(layout.bands) * pixel_size]);
                entry->second.rows_missing = tile_height;
            }
            const int32_t offset = piece.y - piece.tile_row * layout.tile_size;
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
