#include "pipeline/input/direct_block_input.hpp"
#include "source/block_name.hpp"
#include "source/source_errors.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

namespace gridmill::pipeline {

using source::RasterWindow;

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
        if (std::find(planes.begin(), planes.end(), band) == planes.end()) {
            planes.push_back(band);
        }
    }
    return planes;
}

std::string describe_block(const DirectSource& direct, const NeededBlock& block) {
    const source::BlockLayout& layout = direct.blocks;
    source::StoredBlock stored{layout.tiled,        block.column,  block.row,
                               layout.block_height, layout.height, std::nullopt};
    if (!layout.pixel_interleaved && direct.band_fill.size() > 1) {
        stored.band = block.plane;
    }
    return source::block_name(stored);
}

[[noreturn]] void throw_corrupt_block(const DirectSource& direct, const NeededBlock& block,
                                      const std::string& reason) {
    throw source::CorruptBlockError("Corrupt block in " + direct.bytes->path() + ": " +
                                    describe_block(direct, block) + ": " + reason);
}

// Pixels of a block the file does not store read as each band's fill value.
void fill_unstored_block(const DirectSource& direct, const NeededBlock& block,
                         const std::vector<int32_t>& bands, const RasterWindow& window,
                         WindowPlanes planes) {
    const source::BlockLayout& layout = direct.blocks;
    const int32_t x0 = std::max(block.left, window.x_off);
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
            float* row = plane + int64_t(y - window.y_off) * window.width - window.x_off;
            std::fill(row + x0, row + x1, value);
        }
    }
}

std::vector<NeededBlock> blocks_overlapping(const DirectSource& direct,
                                            const std::vector<int32_t>& bands,
                                            const RasterWindow& window) {
    const source::BlockLayout& layout = direct.blocks;
    const bool partial_strips =
        !layout.tiled && direct.format.compression == source::BlockCompression::none;
    const int32_t first_row = window.y_off / layout.block_height;
    const int32_t last_row = (window.y_off + window.height - 1) / layout.block_height;
    const int32_t first_column = window.x_off / layout.block_width;
    const int32_t last_column = (window.x_off + window.width - 1) / layout.block_width;
    std::vector<NeededBlock> blocks;
    for (int32_t plane : planes_to_read(layout, bands)) {
        for (int32_t row = first_row; row <= last_row; ++row) {
            for (int32_t column = first_column; column <= last_column; ++column) {
                NeededBlock block;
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

// The block's samples of its stored type; valid until the reader decodes again.
std::span<const uint8_t> decode_needed_block(const DirectSource& direct, const NeededBlock& block,
                                             const source::BlockRequest& request,
                                             DirectReader& reader) {
    try {
        return source::decode_block_samples(request.bytes(), direct.blocks.block_width, block.rows,
                                            direct.format, reader.scratch);
    } catch (const source::BlockDecodeError& error) {
        throw_corrupt_block(direct, block, error.what());
    }
}

// A decoded block region, as place_block_in_window describes it.
struct Region {
    const uint8_t* samples;
    int32_t left, top, width, rows, samples_per_pixel, plane, raster_width;
};

template <typename Sample>
void place_region(const Region& region, const std::vector<int32_t>& bands,
                  const RasterWindow& window, WindowPlanes planes) {
    const int32_t x0 = std::max(region.left, window.x_off);
    const int32_t x1 =
        std::min({region.left + region.width, window.x_off + window.width, region.raster_width});
    const int32_t y0 = std::max(region.top, window.y_off);
    const int32_t y1 = std::min(region.top + region.rows, window.y_off + window.height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const int64_t count = x1 - x0;
    const int64_t stride = region.samples_per_pixel;
    // Row by row, every slot in turn, so that a row is read from memory once for all bands.
    for (int32_t y = y0; y < y1; ++y) {
        // Samples lie on multiples of their size in the block, but the block's own buffer
        // promises no alignment: loads go through memcpy, which compiles to plain loads.
        const uint8_t* row =
            region.samples + (int64_t(y - region.top) * region.width + (x0 - region.left)) *
                                 stride * int64_t(sizeof(Sample));
        const int64_t offset = int64_t(y - window.y_off) * window.width + (x0 - window.x_off);
        for (size_t k = 0; k < bands.size(); ++k) {
            if (stride == 1 && bands[k] != region.plane) {
                continue;
            }
            const uint8_t* from = row + (stride == 1 ? 0 : bands[k]) * int64_t(sizeof(Sample));
            float* to = planes.first + int64_t(k) * planes.plane_stride + offset;
            for (int64_t x = 0; x < count; ++x) {
                Sample value;
                std::memcpy(&value, from + x * stride * int64_t(sizeof(Sample)), sizeof(Sample));
                to[x] = static_cast<float>(value);
            }
        }
    }
}

// Converts to float32 the overlap of a decoded block region with the window, into the planes of
// the slots that hold its bands. The region holds columns left .. left + region_width − 1 of rows
// top .. top + region_rows − 1 (row pitch region_width pixels) as samples of the format's type in
// the machine's byte order, format.samples_per_pixel per pixel: with one, the region is plane
// `plane` of the source; with several, it holds every band.
void place_block_in_window(const uint8_t* samples, const source::BlockFormat& format, int32_t left,
                           int32_t top, int32_t region_width, int32_t region_rows, int32_t plane,
                           int32_t raster_width, const std::vector<int32_t>& bands,
                           const RasterWindow& window, WindowPlanes planes) {
    using source::SampleKind;
    const Region region{samples,      left,        top,
                        region_width, region_rows, format.samples_per_pixel,
                        plane,        raster_width};
    const int32_t bits = format.bits_per_sample;
    switch (format.sample_kind) {
        case SampleKind::unsigned_integer:
            return bits == 8    ? place_region<uint8_t>(region, bands, window, planes)
                   : bits == 16 ? place_region<uint16_t>(region, bands, window, planes)
                   : bits == 32 ? place_region<uint32_t>(region, bands, window, planes)
                                : place_region<uint64_t>(region, bands, window, planes);
        case SampleKind::signed_integer:
            return bits == 8    ? place_region<int8_t>(region, bands, window, planes)
                   : bits == 16 ? place_region<int16_t>(region, bands, window, planes)
                   : bits == 32 ? place_region<int32_t>(region, bands, window, planes)
                                : place_region<int64_t>(region, bands, window, planes);
        case SampleKind::floating_point:
            return bits == 32 ? place_region<float>(region, bands, window, planes)
                              : place_region<double>(region, bands, window, planes);
    }
}

void place_needed_block(const DirectSource& direct, const uint8_t* samples,
                        const NeededBlock& block, const std::vector<int32_t>& bands,
                        const RasterWindow& window, WindowPlanes planes) {
    place_block_in_window(samples, direct.format, block.left, block.top, direct.blocks.block_width,
                          block.rows, block.plane, direct.blocks.width, bands, window, planes);
}

// Whether `keep` keeps a pixel of the block's part of the window; every block without a mask.
bool block_is_kept(const KeptPixels& keep, const DirectSource& direct, const NeededBlock& block,
                   const RasterWindow& window) {
    if (!keep.mask) {
        return true;
    }
    const int32_t top = std::max(block.top, window.y_off);
    const int32_t end = std::min(block.top + block.rows, window.y_off + window.height);
    const int32_t left = block.left + keep.x_off;
    return clip::keeps_any(*keep.mask, top + keep.y_off, end - top,
                           {left, left + direct.blocks.block_width - 1});
}

// Whether the file stores no bytes for the block (it reads as the fill value). Throws for a block
// that claims to start at the file's header.
bool is_unstored(const DirectSource& direct, const NeededBlock& block) {
    const uint64_t offset = direct.blocks.offsets[block.index];
    const uint64_t byte_count = direct.blocks.byte_counts[block.index];
    if (offset == 0 && byte_count != 0) {
        // Offset 0 holds the file's header: the bytes of no block can start there.
        throw_corrupt_block(direct, block,
                            "offset 0 with " + std::to_string(byte_count) + " bytes");
    }
    return offset == 0 || byte_count == 0;
}

// Describes the stored bytes of `blocks` in the first blocks.size() of `requests` (grown as
// needed; they keep their buffers from one call to the next).
std::span<source::BlockRequest> describe_blocks(const DirectSource& direct,
                                                const std::vector<NeededBlock>& blocks,
                                                std::vector<source::BlockRequest>& requests) {
    if (requests.size() < blocks.size()) {
        requests.resize(blocks.size());
    }
    const std::span<source::BlockRequest> used(requests.data(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        describe_request(direct, blocks[i], used[i]);
    }
    return used;
}

// Fetches the stored bytes of `blocks` into the first blocks.size() of `requests`.
void fetch_blocks(const DirectSource& direct, const std::vector<NeededBlock>& blocks,
                  std::vector<source::BlockRequest>& requests) {
    direct.bytes->fetch(describe_blocks(direct, blocks, requests));
}

// The request `ahead` holds for block `index`, when it was fetched for `window`; null otherwise.
const source::BlockRequest* fetched_request(const FetchedStrip* ahead, const RasterWindow& window,
                                            uint64_t index) {
    if (!ahead || ahead->window != window) {
        return nullptr;
    }
    const auto end = ahead->requests.begin() + std::ptrdiff_t(ahead->block_count);
    const auto found = std::find_if(ahead->requests.begin(), end, [&](const auto& request) {
        return request.block_index == index;
    });
    return found == end ? nullptr : &*found;
}

void read_window(const DirectSource& direct, const std::vector<int32_t>& bands,
                 const RasterWindow& window, WindowPlanes planes, DirectReader& reader,
                 KeptPixels keep = {}, const FetchedStrip* ahead = nullptr) {
    if (window.width <= 0 || window.height <= 0) {
        return;
    }
    DecodedBlockCache& cache = reader.cache;
    const bool caching = cache.capacity_bytes > 0;
    begin_window(cache);

    std::vector<NeededBlock> to_fetch;
    for (const NeededBlock& block : blocks_overlapping(direct, bands, window)) {
        if (!block_is_kept(keep, direct, block, window)) {
            continue;
        }
        if (caching && block.whole) {
            if (const uint8_t* cached = find_block(cache, block.index)) {
                place_needed_block(direct, cached, block, bands, window, planes);
                continue;
            }
        }
        if (is_unstored(direct, block)) {
            fill_unstored_block(direct, block, bands, window, planes);
            continue;
        }
        to_fetch.push_back(block);
    }
    if (to_fetch.empty()) {
        return;
    }
    // Blocks fetched ahead are decoded from those bytes; the others are fetched now, together.
    std::vector<const source::BlockRequest*> fetched(to_fetch.size());
    std::vector<NeededBlock> missing;
    for (size_t i = 0; i < to_fetch.size(); ++i) {
        fetched[i] = fetched_request(ahead, window, to_fetch[i].index);
        if (!fetched[i]) {
            missing.push_back(to_fetch[i]);
        }
    }
    if (!missing.empty()) {
        fetch_blocks(direct, missing, reader.requests);
    }
    std::vector<size_t> order(to_fetch.size());
    for (size_t i = 0, next_missing = 0; i < to_fetch.size(); ++i) {
        order[i] = i;
        if (!fetched[i]) {
            fetched[i] = &reader.requests[next_missing++];
        }
    }
    if (caching) {
        // Windows move down the source: where the cache cannot keep all of a window's blocks, it
        // keeps the lowest rows first, which the next window shares.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return to_fetch[a].row > to_fetch[b].row; });
    }
    for (const size_t i : order) {
        const NeededBlock& block = to_fetch[i];
        const std::span<const uint8_t> samples =
            decode_needed_block(direct, block, *fetched[i], reader);
        place_needed_block(direct, samples.data(), block, bands, window, planes);
        if (caching && block.whole) {
            keep_block(cache, block.index, samples);
        }
    }
}

// The blocks of the strip's full-width window that are kept and stored, in the order both
// fetch_strip_ahead and place_fetched_strip visit them.
std::vector<NeededBlock> stored_strip_blocks(const DirectSource& direct,
                                             const std::vector<int32_t>& bands,
                                             const RasterWindow& window, KeptPixels keep) {
    std::vector<NeededBlock> stored;
    for (const NeededBlock& block : blocks_overlapping(direct, bands, window)) {
        if (block_is_kept(keep, direct, block, window) && !is_unstored(direct, block)) {
            stored.push_back(block);
        }
    }
    return stored;
}

}  // namespace

uint64_t block_cache_bytes(const DirectSource& direct, size_t plan_bands, uint64_t block_rows,
                           uint64_t budget, int workers) {
    const source::BlockLayout& blocks = direct.blocks;
    const uint64_t planes = blocks.pixel_interleaved ? 1 : plan_bands;
    const uint64_t block_row_bytes = uint64_t(blocks.blocks_across) * uint64_t(blocks.block_width) *
                                     uint64_t(blocks.block_height) *
                                     uint64_t(direct.format.samples_per_pixel) * planes *
                                     sizeof(float);
    return std::max<uint64_t>(
        std::min(block_rows * block_row_bytes, budget / 4 / uint64_t(workers)), 1);
}

void fetch_strip_blocks(const DirectSource& direct, const std::vector<int32_t>& bands, int32_t y0,
                        int32_t rows, WindowPlanes slices, DirectReader& reader, KeptPixels keep) {
    read_window(direct, bands, RasterWindow{0, y0, direct.blocks.width, rows}, slices, reader,
                keep);
}

void fetch_strip_ahead(const DirectSource& direct, const std::vector<int32_t>& bands, int32_t y0,
                       int32_t rows, KeptPixels keep, FetchedStrip& fetched) {
    fetch_window_ahead(direct, bands, RasterWindow{0, y0, direct.blocks.width, rows}, keep,
                       fetched);
}

void fetch_window_ahead(const DirectSource& direct, const std::vector<int32_t>& bands,
                        const RasterWindow& window, KeptPixels keep, FetchedStrip& fetched) {
    fetched.window = window;
    fetched.block_count = 0;
    if (window.width <= 0 || window.height <= 0) {
        return;
    }
    const std::vector<NeededBlock> stored =
        stored_strip_blocks(direct, bands, fetched.window, keep);
    fetch_blocks(direct, stored, fetched.requests);
    fetched.block_count = stored.size();
}

void place_fetched_strip(const DirectSource& direct, const std::vector<int32_t>& bands,
                         const FetchedStrip& fetched, WindowPlanes slices, DirectReader& reader,
                         KeptPixels keep) {
    const RasterWindow& window = fetched.window;
    if (window.width <= 0 || window.height <= 0) {
        return;
    }
    size_t next = 0;
    for (const NeededBlock& block : blocks_overlapping(direct, bands, window)) {
        if (!block_is_kept(keep, direct, block, window)) {
            continue;
        }
        if (is_unstored(direct, block)) {
            fill_unstored_block(direct, block, bands, window, slices);
            continue;
        }
        if (next >= fetched.block_count) {
            throw std::logic_error("place_fetched_strip: the strip fetched holds fewer blocks");
        }
        const std::span<const uint8_t> samples =
            decode_needed_block(direct, block, fetched.requests[next++], reader);
        place_needed_block(direct, samples.data(), block, bands, window, slices);
    }
}

void fetch_window_blocks(const DirectSource& direct, const std::vector<int32_t>& bands,
                         const RasterWindow& window, WindowPlanes planes, DirectReader& reader,
                         KeptPixels keep, const FetchedStrip* ahead) {
    read_window(direct, bands, window, planes, reader, keep, ahead);
}

void describe_window_ahead(const DirectSource& direct, const std::vector<int32_t>& bands,
                           const RasterWindow& window, KeptPixels keep, const DirectReader& reader,
                           FetchedStrip& fetched) {
    fetched.window = window;
    fetched.block_count = 0;
    if (window.width <= 0 || window.height <= 0) {
        return;
    }
    const bool caching = reader.cache.capacity_bytes > 0;
    std::vector<NeededBlock> to_fetch;
    for (const NeededBlock& block : stored_strip_blocks(direct, bands, window, keep)) {
        if (!(caching && block.whole && holds_block(reader.cache, block.index))) {
            to_fetch.push_back(block);
        }
    }
    fetched.block_count = describe_blocks(direct, to_fetch, fetched.requests).size();
}

void fetch_described_blocks(const DirectSource& direct, FetchedStrip& fetched) {
    direct.bytes->fetch(std::span(fetched.requests.data(), fetched.block_count));
}

}  // namespace gridmill::pipeline
