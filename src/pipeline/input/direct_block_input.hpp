#pragma once
// Reading a strip or a source window by fetching the stored blocks it overlaps, decoding them and
// placing their samples into one float32 plane per plan band: the input of both engines for a
// source they read directly.

#include <cstdint>
#include <vector>

#include "clip/clip_mask.hpp"
#include "pipeline/input/decoded_block_cache.hpp"
#include "pipeline/input/input_selection.hpp"
#include "source/byte_source.hpp"
#include "source/decode_block.hpp"
#include "source/raster_window.hpp"

namespace gridmill::pipeline {

// Destination planes: plane k (plan band k) starts plane_stride floats after plane 0 and holds the
// window's rows of width values each.
struct WindowPlanes {
    float* first = nullptr;
    int64_t plane_stride = 0;
};

// What a worker reuses from one read to the next.
struct DirectReader {
    source::DecodeScratch scratch;
    std::vector<source::BlockRequest> requests;
    DecodedBlockCache cache;  // used when its capacity is not 0
};

// The pixels a clip keeps of a raster that lies at column x_off, row y_off of the mask's grid (a
// band stack's file; 0, 0 for the raster the mask is made on); every pixel without a mask.
struct KeptPixels {
    KeptPixels(const clip::ClipMask* mask = nullptr, int32_t x_off = 0, int32_t y_off = 0)
        : mask(mask), x_off(x_off), y_off(y_off) {}
    const clip::ClipMask* mask;
    int32_t x_off;
    int32_t y_off;
};

// A cache for `block_rows` block rows of the plan bands, as far as a share of the memory budget
// allows (a quarter of it, split between the workers).
uint64_t block_cache_bytes(const DirectSource& direct, size_t plan_bands, uint64_t block_rows,
                           uint64_t budget, int workers);

// Rows y0 .. y0 + rows − 1 of the plan bands `bands` (0-based) into full-width slices. Blocks
// where `keep` keeps no pixel are neither fetched nor decoded: their part of the slices is left
// as it was.
void fetch_strip_blocks(const DirectSource& direct, const std::vector<int32_t>& bands, int32_t y0,
                        int32_t rows, WindowPlanes slices, DirectReader& reader,
                        KeptPixels keep = {});

// A strip's stored blocks fetched before the strip is decoded: a worker decodes one strip while
// the next one's byte ranges are in flight.
struct FetchedStrip {
    source::RasterWindow window;
    std::vector<source::BlockRequest> requests;  // the first block_count hold the strip's blocks
    size_t block_count = 0;
};

// The strips of the sources a worker reads directly: one source, or the files of a band stack.
using FetchedStrips = std::vector<FetchedStrip>;

// Fetches the stored blocks of rows y0 .. y0 + rows − 1 that fetch_strip_blocks would decode
// (kept by `keep` where it is given), without decoding them.
void fetch_strip_ahead(const DirectSource& direct, const std::vector<int32_t>& bands, int32_t y0,
                       int32_t rows, KeptPixels keep, FetchedStrip& fetched);

// The same for any window of the raster, placed by place_fetched_strip into planes of the
// window's width.
void fetch_window_ahead(const DirectSource& direct, const std::vector<int32_t>& bands,
                        const source::RasterWindow& window, KeptPixels keep, FetchedStrip& fetched);

// Decodes a strip fetched by fetch_strip_ahead or fetch_window_ahead (with the same bands and
// `keep`) into planes of its window's width (a strip's: full-width slices, as fetch_strip_blocks
// fills them); the reader's cache is not used.
void place_fetched_strip(const DirectSource& direct, const std::vector<int32_t>& bands,
                         const FetchedStrip& fetched, WindowPlanes slices, DirectReader& reader,
                         KeptPixels keep = {});

// The window of the plan bands `bands` into its planes, through the reader's cache; blocks
// where `keep` keeps no pixel are left out, as fetch_strip_blocks leaves them. Blocks that
// `ahead` holds (fetched for this very window by describe_window_ahead and
// fetch_described_blocks) are decoded from its bytes instead of being fetched.
void fetch_window_blocks(const DirectSource& direct, const std::vector<int32_t>& bands,
                         const source::RasterWindow& window, WindowPlanes planes,
                         DirectReader& reader, KeptPixels keep = {},
                         const FetchedStrip* ahead = nullptr);

// The stored blocks fetch_window_blocks would fetch for `window` with the reader's cache as it
// is now, described into `fetched` but not fetched: a worker describes its next window, and its
// prefetch thread fetches them (fetch_described_blocks) while the worker leaves its cache as it
// is.
void describe_window_ahead(const DirectSource& direct, const std::vector<int32_t>& bands,
                           const source::RasterWindow& window, KeptPixels keep,
                           const DirectReader& reader, FetchedStrip& fetched);

// Fetches the blocks describe_window_ahead described.
void fetch_described_blocks(const DirectSource& direct, FetchedStrip& fetched);

}  // namespace gridmill::pipeline
