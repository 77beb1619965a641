/*
 * Fills float planes, one per plan slot, with windows of a grid made up of several files.
 * open_stack_reader groups the plan's bands by the file that holds them, and read_stack_window
 * visits those files in turn: a resampled file goes through read_resampled, another is cut to the
 * part it covers and read straight into the planes or by way of a scratch buffer. The reader picks
 * block decoding or GDAL by each member's `direct`, which with_direct_sources fills, so that call
 * comes first. Prefetched strips are matched to the reader's files by index, then by window.
 */
#include "pipeline/input/stack_input.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace gridmill::pipeline {
namespace {

// The part of `window` (stack pixels) that the file covers, in the file's pixels.
source::RasterWindow covered_part(const StackMember& member, const source::RasterWindow& window) {
    // The sums are 64-bit because an offset plus a width can pass the int32 range. A window at
    // column 100, 50 wide, over a file at column 120, 200 wide, gives x0 = 120 and x1 = min(150,
    // 320) = 150: the file's columns 0 to 29.
    const int64_t x0 = std::max<int64_t>(window.x_off, member.x_off);
    const int64_t y0 = std::max<int64_t>(window.y_off, member.y_off);
    const int64_t x1 = std::min<int64_t>(int64_t(window.x_off) + window.width,
                                         int64_t(member.x_off) + member.source.grid.width);
    const int64_t y1 = std::min<int64_t>(int64_t(window.y_off) + window.height,
                                         int64_t(member.y_off) + member.source.grid.height);
    // Without this test a window clear of the file in both directions would yield two negative
    // extents, whose product looks like a positive pixel count to the callers.
    if (x0 >= x1 || y0 >= y1) {
        return source::RasterWindow{};
    }
    return source::RasterWindow{int32_t(x0 - member.x_off), int32_t(y0 - member.y_off),
                                int32_t(x1 - x0), int32_t(y1 - y0)};
}

// The file's window into planes of the window's width, plane k `stride` floats after plane 0;
// decoded from `ahead` when it holds that window. Blocks where `keep` keeps no pixel are left
// out of a direct read.
void read_file_window(StackFileReader& file, const source::RasterWindow& part, float* first,
                      int64_t stride, const FetchedStrip* ahead = nullptr, KeptPixels keep = {}) {
    const StackMember& member = *file.member;
    // A strip is used only if its window is exactly the part wanted; one fetched for another
    // window falls through to a direct read.
    if (member.direct && ahead && ahead->window == part) {
        place_fetched_strip(*member.direct, file.file_bands, *ahead, WindowPlanes{first, stride},
                            *file.direct, keep);
    } else if (member.direct) {
        fetch_window_blocks(*member.direct, file.file_bands, part, WindowPlanes{first, stride},
                            *file.direct, keep);
    } else {
        // GDAL takes the plane step in bytes, where the direct calls take floats. `keep` has no
        // effect on this path, so the whole part is read.
        read_gdal_window(file.gdal, member.access->path, part.x_off, part.y_off, part.width,
                         part.height, first, stride * int64_t(sizeof(float)), part.width);
    }
}

// The file's values over the window, resampled from the file's window under the window's rows.
void read_resampled(StackFileReader& file, const source::RasterWindow& window,
                    WindowPlanes planes) {
    const StackMember& member = *file.member;
    const StackResampling& plan = *member.resampling;
    const source::RasterGrid& grid = member.source.grid;
    ResampledFile& resampled = *file.resampled;
    // Has to precede the warp: it leaves in `resampled` the positions that warp_stack_rows reads
    // for this same window.
    const source::RasterWindow part =
        map_stack_rows(plan, resampled, grid.width, grid.height, window);
    const int64_t part_pixels = int64_t(part.width) * part.height;
    if (part_pixels > 0) {
        file.window.resize(size_t(part_pixels) * file.slots.size());
        // Neither a strip nor a mask is passed: the mask lies on the stack grid, and no plain
        // offset leads from it to this file's pixels.
        read_file_window(file, part, file.window.data(), part_pixels);
        warp_stack_rows(plan, resampled, grid.width, grid.height, part, file.window.data(), window);
    }
    // The warp fills the window's columns of whole rows of the stack grid.
    const int64_t row_plane = int64_t(plan.grid.width) * window.height;
    for (size_t k = 0; k < file.slots.size(); ++k) {
        float* plane = planes.first + int64_t(file.slots[k]) * planes.plane_stride;
        for (int32_t y = 0; y < window.height; ++y) {
            const int64_t from =
                int64_t(k) * row_plane + int64_t(y) * plan.grid.width + window.x_off;
            float* to = plane + int64_t(y) * window.width;
            for (int32_t x = 0; x < window.width; ++x) {
                // The pixel count is tested first because without a warp `valid` and `rows` may be
                // empty or still hold an earlier window; the planes then get the fill value
                // throughout.
                const bool valid = part_pixels > 0 && resampled.valid[size_t(from + x)] != 0;
                to[x] = valid ? resampled.rows[size_t(from + x)] : file.fill[k];
            }
        }
    }
}

// Whether the slots rise by one from the first, as {2, 3, 4} do and {2, 4} do not. Only then can
// one plane stride place every band of the file. An empty list also passes, but open_stack_reader
// keeps no file without slots, so callers may use slots[0].
bool consecutive(const std::vector<int32_t>& slots) {
    for (size_t k = 1; k < slots.size(); ++k) {
        if (slots[k] != slots[0] + int32_t(k)) {
            return false;
        }
    }
    return true;
}

// Whether stack band `band` (0-based) is one of the member file's bands.
bool holds_band(const StackMember& member, int32_t band) {
    return band >= member.first_band && band < member.first_band + member.source.band_count;
}

}  // namespace

// The reference points into `stack.members`, so it lasts no longer than the stack. The error
// message counts bands from 1, unlike the argument.
const StackMember& member_of_band(const StackSource& stack, int32_t band) {
    for (const StackMember& member : stack.members) {
        if (holds_band(member, band)) {
            return member;
        }
    }
    throw std::out_of_range("No band " + std::to_string(band + 1) + " in the stack");
}

std::shared_ptr<const StackSource> with_direct_sources(const StackSource& stack,
                                                       const std::vector<int32_t>& plan_bands) {
    // Works on a copy, so the caller's stack is unchanged, while the access and resampling objects
    // stay shared between the two.
    auto opened = std::make_shared<StackSource>(stack);
    for (StackMember& member : opened->members) {
        const bool needed = std::any_of(plan_bands.begin(), plan_bands.end(),
                                        [&](int32_t band) { return holds_band(member, band); });
        if (needed) {
            // If this yields null, open_stack_reader opens the file through GDAL instead.
            member.direct = open_direct_source(*member.access, member.source);
        }
    }
    return opened;
}

StackReader open_stack_reader(const StackSource& stack, const std::vector<int32_t>& plan_bands,
                              uint64_t cache_block_rows, uint64_t budget, int workers) {
    StackReader reader;
    reader.plane_count = int32_t(plan_bands.size());
    for (const StackMember& member : stack.members) {
        StackFileReader file;
        // Points into the caller's stack, which must outlive the reader and keep its members where
        // they are.
        file.member = &member;
        // For plan bands {5, 0, 4} and a file holding stack bands 4 and 5, file_bands becomes {1,
        // 0} and slots {0, 2}. The three lists grow together, so entry k of each describes the
        // same band; a band planned twice gets two entries.
        for (size_t slot = 0; slot < plan_bands.size(); ++slot) {
            if (holds_band(member, plan_bands[slot])) {
                const int32_t band = plan_bands[slot] - member.first_band;
                file.file_bands.push_back(band);
                file.slots.push_back(int32_t(slot));
                const std::optional<double>& nodata = member.source.band_nodata[size_t(band)];
                file.fill.push_back(nodata ? float(*nodata) : 0.0f);
            }
        }
        // Files that give no band are dropped, so an index into reader.files is not an index into
        // stack.members.
        if (file.file_bands.empty()) {
            continue;
        }
        if (member.direct) {
            file.direct = std::make_unique<DirectReader>();
            if (cache_block_rows > 0) {
                // The budget is split over all members, also those the plan does not read, so the
                // shares together never exceed it.
                file.direct->cache.capacity_bytes =
                    block_cache_bytes(*member.direct, file.file_bands.size(), cache_block_rows,
                                      budget / stack.members.size(), workers);
            }
        } else {
            file.gdal = open_gdal_input(member.access->gdal_path, member.access->path,
                                        member.source, file.file_bands);
        }
        if (member.resampling) {
            // Passed as optionals rather than as `fill`, where a missing nodata and a nodata of 0
            // look the same.
            std::vector<std::optional<double>> nodata;
            for (int32_t band : file.file_bands) {
                nodata.push_back(member.source.band_nodata[size_t(band)]);
            }
            file.resampled = open_resampled_file(*member.resampling, member.source.grid, nodata);
        }
        reader.files.push_back(std::move(file));
    }
    return reader;
}

void read_stack_window(const source::RasterWindow& window, WindowPlanes planes, StackReader& reader,
                       const FetchedStrips* ahead, const clip::ClipMask* keep) {
    if (window.width <= 0 || window.height <= 0) {
        return;
    }
    const int64_t window_pixels = int64_t(window.width) * window.height;
    for (size_t i = 0; i < reader.files.size(); ++i) {
        StackFileReader& file = reader.files[i];
        // Files beyond the end of `ahead`, or all of them when it is null, are read now.
        const FetchedStrip* fetched = ahead && i < ahead->size() ? &(*ahead)[i] : nullptr;
        const KeptPixels kept{keep, file.member->x_off, file.member->y_off};
        if (file.member->resampling) {
            read_resampled(file, window, planes);
            continue;
        }
        const source::RasterWindow part = covered_part(*file.member, window);
        // Comparing sizes is enough, since the part always lies inside the window.
        const bool whole = part.width == window.width && part.height == window.height;
        if (whole && consecutive(file.slots)) {
            // The usual case: the file covers the window and its bands fill neighbouring planes.
            read_file_window(file, part,
                             planes.first + int64_t(file.slots[0]) * planes.plane_stride,
                             planes.plane_stride, fetched, kept);
            continue;
        }
        const int64_t part_pixels = int64_t(part.width) * part.height;
        if (part_pixels > 0) {
            // The scratch buffer serves one file at a time and is copied out before the next.
            // Blocks left out by `keep` leave old contents here, which the copy below carries into
            // the planes.
            reader.scratch.resize(size_t(part_pixels) * file.slots.size());
            read_file_window(file, part, reader.scratch.data(), part_pixels, fetched, kept);
        }
        // Where the part starts within the window: a file at column 120 in a window at column 100
        // gives 120 + 0 - 100 = 20, and in a window at column 150 it gives 120 + 30 - 150 = 0.
        const int32_t left = file.member->x_off + part.x_off - window.x_off;
        const int32_t top = file.member->y_off + part.y_off - window.y_off;
        for (size_t k = 0; k < file.slots.size(); ++k) {
            float* plane = planes.first + int64_t(file.slots[k]) * planes.plane_stride;
            // The fill goes first so that the rows copied next overwrite it. With an empty part no
            // row is copied and the plane stays all fill.
            if (!whole) {
                std::fill(plane, plane + window_pixels, file.fill[k]);
            }
            for (int32_t y = 0; y < part.height; ++y) {
                const float* from =
                    reader.scratch.data() + int64_t(k) * part_pixels + int64_t(y) * part.width;
                std::copy(from, from + part.width, plane + int64_t(top + y) * window.width + left);
            }
        }
    }
}

void read_stack_columns(const source::RasterWindow& window, WindowPlanes planes, int32_t row_pitch,
                        StackReader& reader, const FetchedStrips* ahead,
                        const clip::ClipMask* keep) {
    // Full-width rows are already in their final places, so nothing has to be moved.
    if (window.width == row_pitch && window.x_off == 0) {
        read_stack_window(window, planes, reader, ahead, keep);
        return;
    }
    if (window.width <= 0 || window.height <= 0) {
        return;
    }
    // Read packed at the start of each plane, then each row moved out to its columns, the last
    // row first: a row's place never reaches the packed rows above it, so no memory is needed
    // beside the planes.
    read_stack_window(window, planes, reader, ahead, keep);
    for (int32_t k = 0; k < reader.plane_count; ++k) {
        float* plane = planes.first + k * planes.plane_stride;
        for (int32_t y = window.height - 1; y >= 0; --y) {
            // A row can overlap its own new place, hence memmove. With a pitch of 10 and a window
            // 8 wide at column 1, row 1 moves from 8..15 to 11..18, clear of packed row 0 at 0..7.
            // This relies on x_off + width staying within row_pitch.
            std::memmove(plane + int64_t(y) * row_pitch + window.x_off,
                         plane + int64_t(y) * window.width, size_t(window.width) * sizeof(float));
        }
    }
}

// Throws std::out_of_range, through member_of_band, on reaching a band that no file holds.
bool resamples_any(const StackSource& stack, const std::vector<int32_t>& plan_bands) {
    return std::any_of(plan_bands.begin(), plan_bands.end(), [&](int32_t band) {
        return member_of_band(stack, band).resampling != nullptr;
    });
}

bool fetches_ahead(const StackMember& member, int32_t strip_rows) {
    if (!member.direct || member.resampling || !member.direct->bytes->fetches_over_network()) {
        return false;
    }
    // Strips begin at multiples of strip_rows: their parts of the file begin on its block rows
    // when both the strip height and the file's offset are whole block rows.
    const int32_t block_rows = std::max(member.direct->blocks.block_height, 1);
    // With block rows of 256 and strips of 512, a file at row 256 passes. One at row 100 does not:
    // the second strip would start at file row 412, inside the block row 256..511 that the first
    // strip also needs.
    return strip_rows % block_rows == 0 && member.y_off % block_rows == 0;
}

std::vector<StackFetchTarget> stack_fetch_targets(const StackReader& reader, int32_t strip_rows) {
    // Starts with null members, so files not fetched ahead keep their place and the indexes still
    // match reader.files.
    std::vector<StackFetchTarget> targets(reader.files.size());
    for (size_t i = 0; i < reader.files.size(); ++i) {
        if (fetches_ahead(*reader.files[i].member, strip_rows)) {
            targets[i] = StackFetchTarget{reader.files[i].member, reader.files[i].file_bands};
        }
    }
    return targets;
}

void fetch_stack_ahead(const std::vector<StackFetchTarget>& targets,
                       const source::RasterWindow& window, const clip::ClipMask* keep,
                       FetchedStrips& ahead) {
    ahead.resize(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].member) {
            const StackMember& member = *targets[i].member;
            // The part is computed just as read_stack_window computes it; otherwise the windows
            // would differ and the strip would go unused.
            fetch_window_ahead(*member.direct, targets[i].file_bands, covered_part(member, window),
                               KeptPixels{keep, member.x_off, member.y_off}, ahead[i]);
        } else {
            // Clears what an earlier call may have left, so that no old strip can match a later
            // window.
            ahead[i].window = source::RasterWindow{};
            ahead[i].block_count = 0;
        }
    }
}

}  // namespace gridmill::pipeline
