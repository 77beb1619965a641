/*
 * Reads a pixel window of a raster from its stored tiles or strips into float planes, one per
 * requested band. Both fetch functions go through read_window, which lists the blocks the window
 * overlaps, serves what it can from cached decoded blocks or fill values, then fetches the rest in
 * one batch, decodes each and copies its overlap into the planes. The DirectReader carries the
 * cache and buffers from one window to the next and is changed without locking, so two threads
 * must not use one at the same time.
 */
#include "pipeline/direct_block_input.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

namespace gridmill::pipeline {
namespace {

// A stored block the window overlaps, or the part of an uncompressed file strip it overlaps.
struct NeededBlock {
    uint64_t index = 0;
    int32_t column = 0;
    int32_t row = 0;
    int32_t plane = 0;
    int32_t left = 0;
    int32_t top = 0;    // first row the region holds
    int32_t rows = 0;   // rows the region holds
    bool whole = true;  // the whole stored block, which can be kept in the cache
};

// The planes of the source the window's blocks come from: one when a block holds every band.
std::vector<int32_t> planes_to_read(const source::BlockLayout& layout,
                                    const std::vector<int32_t>& bands) {
    if (layout.pixel_interleaved) {
        return {0};
    }
    std::vector<int32_t> planes;
    for (int32_t band : bands) {
        // A band asked for twice adds its plane once, so each stored block is listed and fetched
        // once; the copy step still fills every slot that names the band. Bands {2, 0, 2} give
        // planes {2, 0}.
        if (std::find(planes.begin(), planes.end(), band) == planes.end()) {
            planes.push_back(band);
        }
    }
    return planes;
}

// Names the whole stored block even when only part of it was wanted. With 16-row strips in a
// 100-row raster, strip 6 holds min(16, 100 - 96) = 4 rows and is called "strip of rows 96-99".
std::string describe_block(const DirectSource& direct, const NeededBlock& block) {
    const source::BlockLayout& layout = direct.blocks;
    const int32_t stored_rows =
        std::min(layout.block_height, layout.height - block.row * layout.block_height);
    std::string text =
        layout.tiled ? "tile at column " + std::to_string(block.column) + ", row " +
                           std::to_string(block.row)
                     : "strip of rows " + std::to_string(block.row * layout.block_height) + "-" +
                           std::to_string(block.row * layout.block_height + stored_rows - 1);
    if (!layout.pixel_interleaved && direct.band_fill.size() > 1) {
        text += " of band " + std::to_string(block.plane + 1);
    }
    return text;
}

[[noreturn]] void throw_corrupt_block(const DirectSource& direct, const NeededBlock& block,
                                      const std::string& reason) {
    throw std::runtime_error("Corrupt block in " + direct.bytes->path() + ": " +
                             describe_block(direct, block) + ": " + reason);
}

// Pixels of a block the file does not store read as each band's fill value.
void fill_unstored_block(const DirectSource& direct, const NeededBlock& block,
                         const std::vector<int32_t>& bands, const RasterWindow& window,
                         WindowPlanes planes) {
    const source::BlockLayout& layout = direct.blocks;
    const int32_t x0 = std::max(block.left, window.x_off);
    // The limit at layout.width leaves out the columns by which an edge tile is padded.
    const int32_t x1 =
        std::min({block.left + layout.block_width, window.x_off + window.width, layout.width});
    const int32_t y0 = std::max(block.top, window.y_off);
    const int32_t y1 = std::min(block.top + block.rows, window.y_off + window.height);
    for (size_t k = 0; k < bands.size(); ++k) {
        if (!layout.pixel_interleaved && bands[k] != block.plane) {
            continue;
        }
        const float value = direct.band_fill[size_t(bands[k])];
        float* plane = planes.first + int64_t(k) * planes.plane_stride;
        for (int32_t y = y0; y < y1; ++y) {
            // Shifted back by x_off so that the raster columns x0 and x1 index it directly.
            float* row = plane + int64_t(y - window.y_off) * window.width - window.x_off;
            std::fill(row + x0, row + x1, value);
        }
    }
}

// Lists the blocks by plane, then row, then column. The window must not be empty and must lie
// inside the raster, as block rows and columns are not clamped to the layout here.
std::vector<NeededBlock> blocks_overlapping(const DirectSource& direct,
                                            const std::vector<int32_t>& bands,
                                            const RasterWindow& window) {
    const source::BlockLayout& layout = direct.blocks;
    const bool partial_strips =
        !layout.tiled && direct.format.compression == source::BlockCompression::none;
    const int32_t first_row = window.y_off / layout.block_height;
    // The -1 picks the last row inside the window: with 256-row blocks, rows 256 to 511 give 511 /
    // 256 = 1, while 512 / 256 would add block row 2.
    const int32_t last_row = (window.y_off + window.height - 1) / layout.block_height;
    const int32_t first_column = window.x_off / layout.block_width;
    const int32_t last_column = (window.x_off + window.width - 1) / layout.block_width;
    std::vector<NeededBlock> blocks;
    for (int32_t plane : planes_to_read(layout, bands)) {
        for (int32_t row = first_row; row <= last_row; ++row) {
            for (int32_t column = first_column; column <= last_column; ++column) {
                NeededBlock block;
                // Blocks are numbered across, then down, then by plane. With 4 across and 3 down,
                // column 1 of row 2 in plane 1 is 1 + (2 + 1 * 3) * 4 = 21.
                block.index =
                    uint64_t(column + (row + plane * layout.blocks_down) * layout.blocks_across);
                block.column = column;
                block.row = row;
                block.plane = plane;
                block.left = column * layout.block_width;
                block.top = row * layout.block_height;
                // Stored edge tiles are padded to the full size; the last file strip is not.
                block.rows = layout.tiled
                                 ? layout.block_height
                                 : std::min(layout.block_height, layout.height - block.top);
                // Rows of an uncompressed strip can be located without decoding, so only the
                // needed ones are read. For 100-row strips and a window of rows 150 to 249, strip
                // 1 gets top 150, end 200 and 50 rows, and is not whole. A last strip shorter than
                // block_height is not whole either, even when the window needs all its rows.
                if (partial_strips) {
                    const int32_t end =
                        std::min(block.top + block.rows, window.y_off + window.height);
                    block.top = std::max(block.top, window.y_off);
                    block.rows = end - block.top;
                    block.whole = block.top == row * layout.block_height &&
                                  end == row * layout.block_height + layout.block_height;
                }
                blocks.push_back(block);
            }
        }
    }
    return blocks;
}

uint64_t bytes_per_row(const DirectSource& direct) {
    return uint64_t(direct.blocks.block_width) * uint64_t(direct.format.samples_per_pixel) *
           uint64_t(direct.format.bits_per_sample / 8);
}

// Points `request` at the stored bytes of `block`, checking them against the table and the file.
void describe_request(const DirectSource& direct, const NeededBlock& block,
                      source::BlockRequest& request) {
    const source::BlockLayout& layout = direct.blocks;
    uint64_t offset = layout.offsets[block.index];
    uint64_t size = layout.byte_counts[block.index];
    if (direct.format.compression == source::BlockCompression::none && !layout.tiled) {
        const uint64_t row_bytes = bytes_per_row(direct);
        const int32_t stored_top = block.row * layout.block_height;
        // Counted from the strip's first stored row, since the bytes before the region must exist
        // too. For rows 150 to 199 of a strip that starts at row 100, 100 rows must be stored; the
        // request then skips 50 rows and takes 50.
        const uint64_t needed = uint64_t(block.top + block.rows - stored_top) * row_bytes;
        if (size < needed) {
            throw_corrupt_block(direct, block,
                                "stored block has " + std::to_string(size) + " of " +
                                    std::to_string(needed) + " bytes");
        }
        offset += uint64_t(block.top - stored_top) * row_bytes;
        size = uint64_t(block.rows) * row_bytes;
    }
    const uint64_t file_size = direct.bytes->size();
    // Compares by subtraction so that a huge offset plus size cannot wrap around and pass; the
    // first test keeps file_size - offset from wrapping. In a 1000-byte file, 200 bytes at offset
    // 900 fail because only 100 remain.
    if (offset > file_size || size > file_size - offset) {
        throw_corrupt_block(
            direct, block,
            "stored bytes " + std::to_string(offset) + "-" + std::to_string(offset + size - 1) +
                " lie past the end of the file (" + std::to_string(file_size) + " bytes)");
    }
    request.block_index = block.index;
    request.offset = offset;
    request.size = size;
}

void decode_needed_block(const DirectSource& direct, const NeededBlock& block,
                         const source::BlockRequest& request, DirectReader& reader,
                         std::vector<float>& out) {
    out.resize(size_t(direct.blocks.block_width) * size_t(block.rows) *
               size_t(direct.format.samples_per_pixel));
    try {
        source::decode_block(std::span<const uint8_t>(request.data.data(), request.size),
                             direct.blocks.block_width, block.rows, direct.format, reader.scratch,
                             out);
    } catch (const source::BlockDecodeError& error) {
        throw_corrupt_block(direct, block, error.what());
    }
}

void place_needed_block(const DirectSource& direct, const std::vector<float>& decoded,
                        const NeededBlock& block, const std::vector<int32_t>& bands,
                        const RasterWindow& window, WindowPlanes planes) {
    place_block_in_window(decoded.data(), block.left, block.top, direct.blocks.block_width,
                          block.rows, direct.format.samples_per_pixel, block.plane,
                          direct.blocks.width, bands, window, planes);
}

// Evicts the least recently used blocks that the last window did not need until the cache is
// within its capacity.
void trim_cache(DecodedBlockCache& cache) {
    if (cache.bytes <= cache.capacity_bytes) {
        return;
    }
    std::vector<std::pair<int64_t, uint64_t>> candidates;
    for (const auto& [index, entry] : cache.blocks) {
        // Blocks stamped with the current window are not candidates, so the cache stays above its
        // capacity when one window alone needs more than that.
        if (entry.last_window < cache.window_count) {
            candidates.emplace_back(entry.last_window, index);
        }
    }
    // The pairs sort by last use and then by block index, which puts the longest unused first.
    std::sort(candidates.begin(), candidates.end());
    constexpr size_t kMaxSpare = 4;
    for (const auto& [last_window, index] : candidates) {
        if (cache.bytes <= cache.capacity_bytes) {
            break;
        }
        auto found = cache.blocks.find(index);
        cache.bytes -= found->second.samples.size() * sizeof(float);
        // Buffers of evicted blocks are kept so that later decodes can reuse their memory. They
        // are no longer counted in cache.bytes.
        if (cache.spare.size() < kMaxSpare) {
            cache.spare.push_back(std::move(found->second.samples));
        }
        cache.blocks.erase(found);
    }
}

void read_window(const DirectSource& direct, const std::vector<int32_t>& bands,
                 const RasterWindow& window, WindowPlanes planes, DirectReader& reader) {
    if (window.width <= 0 || window.height <= 0) {
        return;
    }
    DecodedBlockCache& cache = reader.cache;
    const bool caching = cache.capacity_bytes > 0;
    // Must rise before the first lookup: blocks used now are stamped with the new value, and
    // trim_cache tells them from older ones by it.
    ++cache.window_count;

    std::vector<NeededBlock> to_fetch;
    for (const NeededBlock& block : blocks_overlapping(direct, bands, window)) {
        // The cache is keyed by block index alone, so a trimmed region must stay out of it: a
        // later window would take its few rows for the whole block.
        if (caching && block.whole) {
            auto cached = cache.blocks.find(block.index);
            if (cached != cache.blocks.end()) {
                cached->second.last_window = cache.window_count;
                place_needed_block(direct, cached->second.samples, block, bands, window, planes);
                continue;
            }
        }
        // A zero offset or size marks a block without stored bytes, so it must be caught before a
        // request is described for it.
        if (direct.blocks.offsets[block.index] == 0 ||
            direct.blocks.byte_counts[block.index] == 0) {
            fill_unstored_block(direct, block, bands, window, planes);
            continue;
        }
        to_fetch.push_back(block);
    }
    if (to_fetch.empty()) {
        return;
    }

    // Requests keep their byte buffers from one window to the next.
    if (reader.requests.size() < to_fetch.size()) {
        reader.requests.resize(to_fetch.size());
    }
    // Covers this window's requests only; the vector may be longer after an earlier, larger
    // window.
    const std::span<source::BlockRequest> requests(reader.requests.data(), to_fetch.size());
    for (size_t i = 0; i < to_fetch.size(); ++i) {
        // Every request is checked before the fetch, so a bad table entry fails before this window
        // reads any block.
        describe_request(direct, to_fetch[i], requests[i]);
    }
    direct.bytes->fetch(requests);

    for (size_t i = 0; i < to_fetch.size(); ++i) {
        const NeededBlock& block = to_fetch[i];
        if (!(caching && block.whole)) {
            // Each uncached block overwrites reader.decoded, so it has to be placed before the
            // next one is decoded.
            decode_needed_block(direct, block, requests[i], reader, reader.decoded);
            place_needed_block(direct, reader.decoded, block, bands, window, planes);
            continue;
        }
        DecodedBlockCache::Entry entry;
        if (!cache.spare.empty()) {
            entry.samples = std::move(cache.spare.back());
            cache.spare.pop_back();
        }
        decode_needed_block(direct, block, requests[i], reader, entry.samples);
        place_needed_block(direct, entry.samples, block, bands, window, planes);
        entry.last_window = cache.window_count;
        cache.bytes += entry.samples.size() * sizeof(float);
        // No entry with this index can exist yet: a window lists each index once, and a cached
        // block was served in the first loop. Otherwise cache.bytes would count the samples twice.
        cache.blocks.emplace(block.index, std::move(entry));
    }
    if (caching) {
        trim_cache(cache);
    }
}

}  // namespace

// Copies the overlap of a decoded region and the window, with bands[k] going to plane k. When
// `samples` is 1 the region holds a single plane and serves only the slots that ask for it;
// otherwise the band number picks the sample within each pixel. Rows are not limited to the
// raster's height, so the window must end inside the raster to keep a tile's padding out.
void place_block_in_window(const float* decoded, int32_t left, int32_t top, int32_t region_width,
                           int32_t region_rows, int32_t samples, int32_t plane,
                           int32_t raster_width, const std::vector<int32_t>& bands,
                           const RasterWindow& window, WindowPlanes planes) {
    const int32_t x0 = std::max(left, window.x_off);
    const int32_t x1 = std::min({left + region_width, window.x_off + window.width, raster_width});
    const int32_t y0 = std::max(top, window.y_off);
    const int32_t y1 = std::min(top + region_rows, window.y_off + window.height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const int64_t count = x1 - x0;
    for (size_t k = 0; k < bands.size(); ++k) {
        int32_t sample = 0;
        if (samples == 1) {
            if (bands[k] != plane) {
                continue;
            }
        } else {
            sample = bands[k];
        }
        float* destination = planes.first + int64_t(k) * planes.plane_stride;
        for (int32_t y = y0; y < y1; ++y) {
            // For a region that starts at column 256 with 3 samples per pixel, a window from
            // column 300 begins band 2 of the region's top row at (300 - 256) * 3 + 2 = 134.
            const float* from =
                decoded + (int64_t(y - top) * region_width + (x0 - left)) * samples + sample;
            float* to =
                destination + int64_t(y - window.y_off) * window.width + (x0 - window.x_off);
            if (samples == 1) {
                std::memcpy(to, from, size_t(count) * sizeof(float));
            } else {
                for (int64_t x = 0; x < count; ++x) {
                    to[x] = from[x * samples];
                }
            }
        }
    }
}

void fetch_strip_blocks(const DirectSource& direct, const std::vector<int32_t>& bands, int32_t y0,
                        int32_t rows, WindowPlanes slices, DirectReader& reader) {
    // A strip is a window over the raster's full width, so each slice needs rows * width floats.
    read_window(direct, bands, RasterWindow{0, y0, direct.blocks.width, rows}, slices, reader);
}

void fetch_window_blocks(const DirectSource& direct, const std::vector<int32_t>& bands,
                         const RasterWindow& window, WindowPlanes planes, DirectReader& reader) {
    read_window(direct, bands, window, planes, reader);
}

}  // namespace gridmill::pipeline
