/*
 * Keeps decoded blocks under a byte limit, using a window counter as the clock for eviction. A
 * lookup or an insertion stamps the block with the current window, and only blocks with an older
 * stamp may be evicted. Callers begin a window first, then look blocks up and keep those they had
 * to decode.
 */
#include "pipeline/input/decoded_block_cache.hpp"

#include <algorithm>
#include <utility>

namespace gridmill::pipeline {

void begin_window(DecodedBlockCache& cache) {
    ++cache.window_count;
}

bool holds_block(const DecodedBlockCache& cache, uint64_t index) {
    return cache.blocks.contains(index);
}

const uint8_t* find_block(DecodedBlockCache& cache, uint64_t index) {
    const auto found = cache.blocks.find(index);
    if (found == cache.blocks.end()) {
        return nullptr;
    }
    found->second.last_window = cache.window_count;
    // Points into the entry; the fresh stamp protects it from eviction until the next window
    // begins.
    return found->second.samples.data();
}

namespace {

// Evicts the least recently used blocks that this window did not need until `room` more bytes fit
// in the capacity; false when they cannot.
bool make_room(DecodedBlockCache& cache, uint64_t room) {
    if (cache.bytes + room <= cache.capacity_bytes) {
        return true;
    }
    if (room > cache.capacity_bytes || cache.full_window == cache.window_count) {
        return false;
    }
    std::vector<std::pair<int64_t, uint64_t>> candidates;
    for (const auto& [index, entry] : cache.blocks) {
        if (entry.last_window < cache.window_count) {
            candidates.emplace_back(entry.last_window, index);
        }
    }
    // Oldest window first; ties go to the lowest block index.
    std::sort(candidates.begin(), candidates.end());
    constexpr size_t kMaxSpare = 4;
    for (const auto& [last_window, index] : candidates) {
        if (cache.bytes + room <= cache.capacity_bytes) {
            break;
        }
        auto found = cache.blocks.find(index);
        cache.bytes -= found->second.samples.size();
        // Spare buffers are not counted in `bytes`, so their number is capped.
        if (cache.spare.size() < kMaxSpare) {
            cache.spare.push_back(std::move(found->second.samples));
        }
        cache.blocks.erase(found);
    }
    // With capacity 100, 90 bytes held (60 of them stamped by this window) and room 50, evicting
    // 30 leaves 60 + 50 > 100. The evicted blocks stay gone, and later calls in this window skip
    // the search, though a smaller block can still fit.
    if (cache.bytes + room > cache.capacity_bytes) {
        cache.full_window = cache.window_count;
        return false;
    }
    return true;
}

}  // namespace

// Expects an index the cache does not hold: emplace keeps an existing entry, while `bytes` would
// grow.
void keep_block(DecodedBlockCache& cache, uint64_t index, std::span<const uint8_t> samples) {
    if (!make_room(cache, samples.size())) {
        return;
    }
    DecodedBlockCache::Entry entry;
    if (!cache.spare.empty()) {
        entry.samples = std::move(cache.spare.back());
        cache.spare.pop_back();
    }
    entry.samples.assign(samples.begin(), samples.end());
    entry.last_window = cache.window_count;
    cache.bytes += entry.samples.size();
    cache.blocks.emplace(index, std::move(entry));
}

}  // namespace gridmill::pipeline
