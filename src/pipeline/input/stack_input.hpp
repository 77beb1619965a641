#pragma once
// The input of a band stack: several files whose bands follow one another, each read its own way
// (directly or through GDAL, from a local file or an S3 object) into the planes of the stack
// grid's windows. A file on the stack grid's lattice covers a rectangle of it, read with an
// offset; another is resampled onto it (stack_resampling.hpp). Where a file has no value, its
// bands read as their nodata, or 0 without one.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pipeline/input/direct_block_input.hpp"
#include "pipeline/input/gdal_input.hpp"
#include "pipeline/input/input_selection.hpp"
#include "pipeline/input/source_access.hpp"
#include "pipeline/input/stack_resampling.hpp"
#include "source/raster_window.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// One file of the stack, as one execution inspected it.
struct StackMember {
    std::shared_ptr<const SourceAccess> access;
    source::SourceInfo source;
    int32_t first_band = 0;  // the stack band of the file's first band
    int32_t x_off = 0;       // on the lattice: the stack pixel of the file's pixel (0, 0)
    int32_t y_off = 0;
    std::shared_ptr<const StackResampling> resampling;  // off the lattice: how it is resampled
    std::shared_ptr<const DirectSource> direct;         // null: read through GDAL
};

struct StackSource {
    std::vector<StackMember> members;
};

// The file whose bands include stack band `band` (0-based).
const StackMember& member_of_band(const StackSource& stack, int32_t band);

// The stack with the direct input of every file that a band of `plan_bands` comes from
// (open_direct_source); the other files are neither opened nor read.
std::shared_ptr<const StackSource> with_direct_sources(const StackSource& stack,
                                                       const std::vector<int32_t>& plan_bands);

// What a worker reads one file with: the plan slots its bands fill, and its own input.
struct StackFileReader {
    const StackMember* member = nullptr;
    std::vector<int32_t> file_bands;       // 0-based bands of the file
    std::vector<int32_t> slots;            // the plan slot of each
    std::vector<float> fill;               // the value of each outside the file
    std::unique_ptr<DirectReader> direct;  // its own address: decoders point into it
    GdalInput gdal;
    std::optional<ResampledFile> resampled;  // a file off the lattice
    std::vector<float> window;               // its window, one plane per band read
};

// A worker's readers of the files that the plan's bands come from.
struct StackReader {
    std::vector<StackFileReader> files;
    std::vector<float> scratch;  // a file's part of a window, when it cannot go to the planes
    int32_t plane_count = 0;     // the plan's bands
};

// Opens a worker's readers. A file read directly keeps a cache of `cache_block_rows` block rows of
// its bands (none for 0) within its share of `budget` (block_cache_bytes); one read through GDAL
// opens the worker's own dataset (open_gdal_input's errors, naming the file).
StackReader open_stack_reader(const StackSource& stack, const std::vector<int32_t>& plan_bands,
                              uint64_t cache_block_rows, uint64_t budget, int workers);

// The window of the stack grid, every plan band into its plane (plane k: plan slot k). A file
// whose part of the window `ahead` holds (ahead[i] for reader.files[i], from fetch_stack_ahead
// with the same `keep`) is decoded from it. With `keep`, a mask on the stack grid, the blocks of
// a file on the grid's lattice read directly where it keeps no pixel are left out: their part of
// the planes holds whatever it held (the mask overwrites it).
void read_stack_window(const source::RasterWindow& window, WindowPlanes planes, StackReader& reader,
                       const FetchedStrips* ahead = nullptr, const clip::ClipMask* keep = nullptr);

// The window into planes of rows `row_pitch` floats long, each window row at its own columns of
// them: the columns a clip keeps of full-width strips, `keep` as read_stack_window takes it. The
// rest of the rows holds what it held or values of the window (the clip's mask overwrites it).
void read_stack_columns(const source::RasterWindow& window, WindowPlanes planes, int32_t row_pitch,
                        StackReader& reader, const FetchedStrips* ahead = nullptr,
                        const clip::ClipMask* keep = nullptr);

// Whether a band of `plan_bands` comes from a file resampled onto the stack's grid: its windows
// for neighbouring strips then overlap.
bool resamples_any(const StackSource& stack, const std::vector<int32_t>& plan_bands);

// Whether a worker fetches the file's part of its next strip of `strip_rows` rows while it
// computes the current one: a file read directly over the network, on the grid's lattice, whose
// parts of strips share no blocks (a block shared would be fetched twice).
bool fetches_ahead(const StackMember& member, int32_t strip_rows);

// What a worker's prefetch thread reads of one file of its reader: fixed once the reader is open,
// so that the thread shares nothing the worker changes.
struct StackFetchTarget {
    const StackMember* member = nullptr;  // null: the file is read as it is needed
    std::vector<int32_t> file_bands;
};

// The targets of the reader's files, in its order: those that fetches_ahead for strips of
// `strip_rows` rows, and null members for the others.
std::vector<StackFetchTarget> stack_fetch_targets(const StackReader& reader, int32_t strip_rows);

// Fetches, without decoding, each target file's part of `window` (leaving out the blocks `keep`
// keeps no pixel of, as read_stack_window does): into ahead[i] for targets[i] (an empty window
// for a null member).
void fetch_stack_ahead(const std::vector<StackFetchTarget>& targets,
                       const source::RasterWindow& window, const clip::ClipMask* keep,
                       FetchedStrips& ahead);

}  // namespace gridmill::pipeline
