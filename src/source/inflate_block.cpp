#include "source/inflate_block.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "source/decode_block.hpp"

namespace gridmill::source {

namespace {

[[noreturn]] void throw_short(size_t produced, size_t needed) {
    throw BlockDecodeError("DEFLATE stream ends after " + std::to_string(produced) + " of " +
                           std::to_string(needed) + " bytes");
}

// Inflates into `out` until it is full or zlib stops, and returns zlib's last status: Z_OK when
// `out` is full and the stream goes on.
int inflate_into(z_stream& stream, std::span<uint8_t> out) {
    // avail_out is 32-bit: the output goes in pieces that fit.
    constexpr size_t kPiece = std::numeric_limits<uInt>::max();
    stream.next_out = out.data();
    size_t out_left = out.size();
    int status = Z_OK;
    while (status == Z_OK && out_left > 0) {
        const size_t out_piece = std::min(out_left, kPiece);
        stream.avail_out = static_cast<uInt>(out_piece);
        status = inflate(&stream, Z_NO_FLUSH);
        out_left -= out_piece - stream.avail_out;
    }
    return status;
}

// zlib, unlike libdeflate's one-shot call, takes the first bytes of a stream that holds more, and
// tells a truncated stream from a corrupt one. When libdeflate found the stream corrupt
// (`check_rest`), zlib also reads on past the block's bytes to find the fault (most often a wrong
// checksum) rather than accept the block.
void inflate_prefix(std::span<const uint8_t> stored, std::span<uint8_t> out, bool check_rest) {
    if (stored.size() > std::numeric_limits<uInt>::max()) {
        throw BlockDecodeError("DEFLATE stream of more than 4 GiB");
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        throw BlockDecodeError("cannot start a zlib inflater");
    }
    stream.next_in = const_cast<Bytef*>(stored.data());
    stream.avail_in = static_cast<uInt>(stored.size());
    int status = inflate_into(stream, out);
    const size_t produced = stream.total_out;
    std::array<uint8_t, 4096> rest;
    while (check_rest && status == Z_OK) {
        status = inflate_into(stream, rest);
    }
    const std::string reason = stream.msg != nullptr ? stream.msg : "";
    inflateEnd(&stream);
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
        throw BlockDecodeError(reason.empty() ? "invalid DEFLATE stream"
                                              : "invalid DEFLATE stream: " + reason);
    }
    if (produced < out.size()) {
        throw_short(produced, out.size());
    }
}

}  // namespace

void inflate_block(std::span<const uint8_t> stored, libdeflate_decompressor* inflater,
                   std::span<uint8_t> out) {
    size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        inflater, stored.data(), stored.size(), out.data(), out.size(), nullptr, &produced);
    if (result == LIBDEFLATE_SUCCESS) {
        if (produced < out.size()) {
            throw_short(produced, out.size());
        }
        return;
    }
    // A longer stream, or a bad one that zlib describes better than libdeflate can.
    inflate_prefix(stored, out, result == LIBDEFLATE_BAD_DATA);
}

}  // namespace gridmill::source
