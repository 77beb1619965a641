#include "source/zstd_block.hpp"

#include <zstd.h>

#include <string>

#include "source/decode_block.hpp"

namespace gridmill::source {

namespace {

[[noreturn]] void throw_invalid(size_t code) {
    throw BlockDecodeError(std::string("invalid ZSTD frame: ") + ZSTD_getErrorName(code));
}

// The streaming decoder stops when the output is full, so it takes the first bytes of frames
// that hold more, and it tells truncated frames from corrupt ones.
void decompress_prefix(std::span<const uint8_t> stored, ZSTD_DCtx* context,
                       std::span<uint8_t> out) {
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    ZSTD_inBuffer input{stored.data(), stored.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    while (output.pos < output.size) {
        const size_t consumed = input.pos;
        const size_t produced = output.pos;
        const size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result)) {
            throw_invalid(result);
        }
        if (input.pos == consumed && output.pos == produced) {
            throw BlockDecodeError("ZSTD frame ends after " + std::to_string(output.pos) + " of " +
                                   std::to_string(out.size()) + " bytes");
        }
    }
}

}  // namespace

void decompress_zstd_block(std::span<const uint8_t> stored, ZSTD_DCtx_s* context,
                           std::span<uint8_t> out) {
    const size_t result =
        ZSTD_decompressDCtx(context, out.data(), out.size(), stored.data(), stored.size());
    if (!ZSTD_isError(result) && result == out.size()) {
        return;
    }
    // Frames holding more than the block, fewer bytes, or errors that the streaming decoder
    // describes as the end of the data rather than a bad size.
    decompress_prefix(stored, context, out);
}

}  // namespace gridmill::source
