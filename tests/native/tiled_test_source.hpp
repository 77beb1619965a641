#pragma once
// A small uncompressed tiled UInt16 source in memory whose every sample says where it lies, for
// tests of reading windows of it block by block.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "memory_byte_source.hpp"
#include "pipeline/input/direct_block_input.hpp"

namespace tiled_test {

using namespace gridmill;
using pipeline::DirectSource;

// A memory source that remembers the offset of every read.
class RecordingSource : public source::MemoryByteSource {
  public:
    using MemoryByteSource::MemoryByteSource;
    void read(uint64_t offset, uint64_t count, uint8_t* out) const override {
        offsets.insert(offset);
        MemoryByteSource::read(offset, count, out);
    }
    mutable std::set<uint64_t> offsets;
};

constexpr int32_t kWidth = 10, kHeight = 7, kTileWidth = 4, kTileHeight = 3, kBands = 3;

// The sample every pixel holds: band, row and column in its digits; padding holds 9999.
inline uint16_t sample_at(int32_t band, int32_t y, int32_t x) {
    if (x >= kWidth || y >= kHeight) {
        return 9999;
    }
    return uint16_t(band * 1000 + y * 100 + x);
}

// An uncompressed tiled UInt16 source of kBands bands, written block by block in table order.
struct TiledSource {
    DirectSource direct;
    std::shared_ptr<RecordingSource> bytes;
};

// `over_network`: the source says it fetches over the network, as an S3 object's does.
inline TiledSource make_source(bool pixel_interleaved, uint64_t file_size_cut = 0,
                               bool over_network = false) {
    source::BlockLayout blocks;
    blocks.tiled = true;
    blocks.width = kWidth;
    blocks.height = kHeight;
    blocks.block_width = kTileWidth;
    blocks.block_height = kTileHeight;
    blocks.blocks_across = 3;
    blocks.blocks_down = 3;
    blocks.pixel_interleaved = pixel_interleaved;
    const int32_t planes = pixel_interleaved ? 1 : kBands;
    const int32_t samples = pixel_interleaved ? kBands : 1;
    std::vector<uint8_t> file(16, 0);  // a header, so that no block starts at offset 0
    for (int32_t plane = 0; plane < planes; ++plane) {
        for (int32_t row = 0; row < 3; ++row) {
            for (int32_t column = 0; column < 3; ++column) {
                blocks.offsets.push_back(file.size());
                for (int32_t y = 0; y < kTileHeight; ++y) {
                    for (int32_t x = 0; x < kTileWidth; ++x) {
                        for (int32_t s = 0; s < samples; ++s) {
                            const uint16_t value = sample_at(plane + s, row * kTileHeight + y,
                                                             column * kTileWidth + x);
                            file.push_back(uint8_t(value & 0xFF));
                            file.push_back(uint8_t(value >> 8));
                        }
                    }
                }
                blocks.byte_counts.push_back(file.size() - blocks.offsets.back());
            }
        }
    }
    if (file_size_cut > 0) {
        file.resize(file.size() - file_size_cut);
    }
    TiledSource made;
    made.bytes = std::make_shared<RecordingSource>("mem.tif", file, over_network);
    made.direct.bytes = made.bytes;
    made.direct.blocks = std::move(blocks);
    made.direct.format.sample_kind = source::SampleKind::unsigned_integer;
    made.direct.format.bits_per_sample = 16;
    made.direct.format.samples_per_pixel = samples;
    made.direct.band_fill = {-1.0f, -2.0f, -3.0f};
    return made;
}

}  // namespace tiled_test
