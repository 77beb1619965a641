/*
 * Decodes one stored block in two stages: decode_block_samples decompresses into the scratch
 * buffer and has native_samples undo predictor and byte order, then decode_block converts the
 * result to float32. An uncompressed block whose bytes are already usable skips the scratch buffer
 * entirely. DecodeScratch holds the state that calls reuse, so one instance must not serve two
 * threads at once.
 */
#include "source/decode_block.hpp"

#include <libdeflate.h>
#include <zstd.h>

#include <new>
#include <string>

#include "source/block_samples.hpp"
#include "source/inflate_block.hpp"
#include "source/lzw_block.hpp"
#include "source/packbits_block.hpp"
#include "source/sample_conversion.hpp"
#include "source/zstd_block.hpp"

namespace gridmill::source {

DecodeScratch::DecodeScratch()
    : inflater(libdeflate_alloc_decompressor()), zstd(ZSTD_createDCtx()) {
    // The destructor does not run when a constructor throws, so whichever decompressor was created
    // is freed here; both free functions accept null.
    if (inflater == nullptr || zstd == nullptr) {
        libdeflate_free_decompressor(inflater);
        ZSTD_freeDCtx(zstd);
        throw std::bad_alloc();
    }
}

DecodeScratch::~DecodeScratch() {
    libdeflate_free_decompressor(inflater);
    ZSTD_freeDCtx(zstd);
}

std::span<const uint8_t> decode_block_samples(std::span<const uint8_t> stored, int32_t block_width,
                                              int32_t block_rows, const BlockFormat& format,
                                              DecodeScratch& scratch) {
    // Comes first, so an unsupported format is refused before its size is computed or anything is
    // decompressed.
    check_block_format(format);
    const size_t size = block_byte_count(block_width, block_rows, format);
    if (format.compression == BlockCompression::none) {
        if (stored.size() < size) {
            throw BlockDecodeError("stored block has " + std::to_string(stored.size()) + " of " +
                                   std::to_string(size) + " bytes");
        }
        if (!samples_need_rewriting(format)) {
            // A view of the caller's bytes, without a copy; bytes after the first `size` are left
            // out.
            return stored.first(size);
        }
        // native_samples rewrites its input, and `stored` is read-only, so it works on a copy.
        scratch.bytes.assign(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(size));
    } else {
        // Keeps its capacity from block to block: no allocation once the largest block is seen.
        scratch.bytes.resize(size);
        const std::span<uint8_t> bytes(scratch.bytes);
        switch (format.compression) {
            case BlockCompression::deflate:
                inflate_block(stored, scratch.inflater, bytes);
                break;
            case BlockCompression::zstd:
                decompress_zstd_block(stored, scratch.zstd, bytes);
                break;
            case BlockCompression::lzw:
                decode_lzw_block(stored, bytes);
                break;
            case BlockCompression::packbits:
                unpack_packbits_block(stored, bytes);
                break;
            // Handled by the branch above; listed so that the switch names this value too.
            case BlockCompression::none:
                break;
        }
    }
    return native_samples(scratch.bytes, block_width, block_rows, format, scratch.spare);
}

void decode_block(std::span<const uint8_t> stored, int32_t block_width, int32_t block_rows,
                  const BlockFormat& format, DecodeScratch& scratch, std::span<float> out) {
    // Checked before any decoding, so a wrongly sized `out` costs no work and is not written to.
    check_output_size(block_width, block_rows, format, out);
    convert_samples(decode_block_samples(stored, block_width, block_rows, format, scratch),
                    format.sample_kind, format.bits_per_sample, out);
}

}  // namespace gridmill::source
