#pragma once
// Decoded blocks a worker keeps while its windows move down the source, so that a block shared by
// neighbouring windows is decoded once. Blocks are kept as decoded samples of their stored type.
// Holds at most capacity_bytes: a window whose blocks do not all fit keeps those that do, and the
// others are decoded again when a later window needs them. Nothing outlives the execution.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace gridmill::pipeline {

struct DecodedBlockCache {
    struct Entry {
        std::vector<uint8_t> samples;
        int64_t last_window = 0;
    };
    uint64_t capacity_bytes = 0;
    uint64_t bytes = 0;
    int64_t window_count = 0;
    // The window in which every cached block was found needed by it: nothing can be evicted for
    // the rest of that window, so its other blocks are not kept without a search.
    int64_t full_window = -1;
    std::unordered_map<uint64_t, Entry> blocks;
    std::vector<std::vector<uint8_t>> spare;  // buffers of evicted blocks, reused
};

// Starts the reads of the next window.
void begin_window(DecodedBlockCache& cache);

// The samples of block `index` when the cache holds it (marking it used by this window); null
// otherwise.
const uint8_t* find_block(DecodedBlockCache& cache, uint64_t index);

// Whether the cache holds block `index`, without marking it used.
bool holds_block(const DecodedBlockCache& cache, uint64_t index);

// Keeps a copy of block `index`'s samples, used by this window, when they fit in the capacity
// after evicting the least recently used blocks that this window did not need.
void keep_block(DecodedBlockCache& cache, uint64_t index, std::span<const uint8_t> samples);

}  // namespace gridmill::pipeline
