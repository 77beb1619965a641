#pragma once
// How the strip engine cuts the output into strips of full-width rows.

#include <cstdint>

namespace gridmill::pipeline {

// Per-band-slice cap: keeps queued and in-flight strips small and streams fine-grained.
inline constexpr uint64_t kMaxSliceBytes = uint64_t{32} << 20;
// Each worker should get at least this many strips, so that no worker idles at the end.
inline constexpr int32_t kMinStripsPerWorker = 4;

struct StripGeometry {
    int32_t strip_rows = 0;  // rows of a full strip; only the last one can be shorter
    int64_t strip_count = 0;
    uint64_t slice_bytes = 0;  // width × strip_rows × 4: one band of one strip
};

// Strips are whole block rows of the source, as tall as the memory budget, the slice cap and the
// per-worker strip count allow, but never less than one block row (nor more than the raster).
StripGeometry plan_strips(int32_t width, int32_t height, int32_t block_y_size, int32_t band_count,
                          int32_t workers, uint64_t ram_budget_bytes);

}  // namespace gridmill::pipeline
