/*
 * Turns one tile of raw samples into the bytes a TIFF stores, and checks the options that select
 * how. choose_tile_encoding settles codec, level and predictor for an output; encode_tile then
 * applies the predictor in place on the caller's pixels and passes them to the codec. The Deflate
 * and Zstandard state and the output buffer are thread-local, so concurrent workers share nothing
 * here but the constant table that ties each codec to its option name and TIFF code.
 */
#include "pipeline/output/tile_encoding.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <libdeflate.h>
#include <zstd.h>

#include "pipeline/option_names.hpp"
#include "pipeline/output/lzw_encoder.hpp"

namespace gridmill::pipeline {
namespace {

struct CompressionInfo {
    Compression compression;
    const char* name;
    uint16_t tiff_code;
};

// Indexed by the enum's value in compression_name and tiff_compression_code, so the entries must
// stand in the order of Compression's enumerators. A codec added to one has to be added at the
// same place in the other.
constexpr std::array<CompressionInfo, 4> kCompressions{{
    {Compression::Deflate, "deflate", 8},
    {Compression::Zstd, "zstd", 50000},
    {Compression::Lzw, "lzw", 5},
    {Compression::None, "none", 1},
}};

// Replaces each word by its difference from the word `stride` places before it, which is the same
// band of the pixel to the left. The first `stride` words of a row stay as they are, and rows do
// not depend on each other.
template <typename Word>
void difference_rows(uint8_t* bytes, size_t row_words, int32_t rows, int32_t stride) {
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t* words = bytes + size_t(row) * row_words * sizeof(Word);
        // Back to front, so that each difference reads its left neighbour's original value.
        for (size_t i = row_words; i-- > size_t(stride);) {
            Word value;
            Word left;
            // Copied through memcpy because the byte buffer carries no promise of alignment for
            // Word.
            std::memcpy(&value, words + i * sizeof(Word), sizeof(Word));
            std::memcpy(&left, words + (i - stride) * sizeof(Word), sizeof(Word));
            // Unsigned arithmetic wraps, so no difference needs more bits than the sample: with
            // uint8_t, 3 after 5 is stored as 254, and a reader gets 3 back from 5 + 254 modulo
            // 256.
            value = Word(value - left);
            std::memcpy(words + i * sizeof(Word), &value, sizeof(Word));
        }
    }
}

void horizontal_differencing(std::span<uint8_t> bytes, int32_t width, int32_t rows, int32_t samples,
                             size_t sample_size) {
    const size_t row_words = size_t(width) * size_t(samples);
    // Only the width of a sample matters: signed and floating-point samples are differenced as
    // unsigned words of their size. Sizes other than 1, 2 and 4 are taken as 8 bytes.
    switch (sample_size) {
        case 1:
            return difference_rows<uint8_t>(bytes.data(), row_words, rows, samples);
        case 2:
            return difference_rows<uint16_t>(bytes.data(), row_words, rows, samples);
        case 4:
            return difference_rows<uint32_t>(bytes.data(), row_words, rows, samples);
        default:
            return difference_rows<uint64_t>(bytes.data(), row_words, rows, samples);
    }
}

// One row's samples split into byte planes, most significant first.
template <size_t kSize>
void split_planes(const uint8_t* data, size_t row_samples, uint8_t* planes) {
    for (size_t i = 0; i < row_samples; ++i) {
        for (size_t b = 0; b < kSize; ++b) {
            // Samples are little-endian, so byte kSize - 1 is the most significant and goes to
            // plane 0. With 4-byte samples and 2 samples per row, byte 3 of sample 1 lands at 0 *
            // 2 + 1 = 1 and its byte 0 at 3 * 2 + 1 = 7.
            planes[(kSize - 1 - b) * row_samples + i] = data[i * kSize + b];
        }
    }
}

// Each row's samples split into byte planes, most significant first, then differenced bytewise
// with a stride of `samples` bytes: the differences are taken from the planes on their way back
// into the row, one forward pass that the compiler vectorises.
void floating_point_predictor(std::span<uint8_t> bytes, int32_t width, int32_t rows,
                              int32_t samples, size_t sample_size) {
    const size_t row_samples = size_t(width) * size_t(samples);
    const size_t row_bytes = row_samples * sample_size;
    const size_t stride = std::min(size_t(samples), row_bytes);
    thread_local std::vector<uint8_t> scratch;  // kept by each worker from tile to tile
    scratch.resize(row_bytes);
    const uint8_t* planes = scratch.data();
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t* data = bytes.data() + size_t(row) * row_bytes;
        // Samples that are not 4 bytes wide are split as 8-byte ones, so a floating-point type of
        // another width would need its own branch here.
        if (sample_size == 4) {
            split_planes<4>(data, row_samples, scratch.data());
        } else {
            split_planes<8>(data, row_samples, scratch.data());
        }
        // The first `stride` bytes have no left neighbour and are stored unchanged. The
        // differences run on across plane borders, since the row counts as one sequence of bytes.
        std::memcpy(data, planes, stride);
        for (size_t i = stride; i < row_bytes; ++i) {
            data[i] = uint8_t(planes[i] - planes[i - stride]);
        }
    }
}

// The calling worker's buffer for encoded tiles, at least `size` bytes.
std::span<uint8_t> encoded_buffer(size_t size) {
    thread_local std::vector<uint8_t> buffer;
    // The buffer grows but never shrinks, and growing may move it. A span from an earlier call on
    // this thread must therefore no longer be in use.
    if (buffer.size() < size) {
        buffer.resize(size);
    }
    return {buffer.data(), size};
}

struct DeflateCompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// Each worker keeps one compressor per level: making one costs more than a small tile.
libdeflate_compressor* deflate_compressor(int32_t level) {
    // Indexed directly by level, 0 to 12. choose_tile_encoding admits 1 to 12 for Deflate, and a
    // higher level from elsewhere would index past the array.
    thread_local std::array<std::unique_ptr<libdeflate_compressor, DeflateCompressorFree>, 13>
        compressors;
    auto& compressor = compressors[size_t(level)];
    if (!compressor) {
        compressor.reset(libdeflate_alloc_compressor(level));
        if (!compressor) {
            throw std::bad_alloc();
        }
    }
    return compressor.get();
}

std::span<const uint8_t> deflate(std::span<const uint8_t> bytes, int32_t level) {
    libdeflate_compressor* compressor = deflate_compressor(level);
    // With the output sized to libdeflate's worst case the compression always fits, so its result
    // of 0 for too little room needs no handling.
    const std::span<uint8_t> out =
        encoded_buffer(libdeflate_zlib_compress_bound(compressor, bytes.size()));
    return out.first(
        libdeflate_zlib_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size()));
}

struct ZstdContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

std::span<const uint8_t> zstd(std::span<const uint8_t> bytes, int32_t level) {
    // Created on the thread's first Zstandard tile and reused after that, which spares allocating
    // the codec's working memory for each tile.
    thread_local std::unique_ptr<ZSTD_CCtx, ZstdContextFree> context(ZSTD_createCCtx());
    const std::span<uint8_t> out = encoded_buffer(ZSTD_compressBound(bytes.size()));
    const size_t size =
        ZSTD_compressCCtx(context.get(), out.data(), out.size(), bytes.data(), bytes.size(), level);
    if (ZSTD_isError(size)) {
        throw std::runtime_error(std::string("ZSTD compression failed: ") +
                                 ZSTD_getErrorName(size));
    }
    return out.first(size);
}

}  // namespace

Compression compression_from_name(std::string_view name) {
    // Collects the names passed over, so that an unknown name is answered with the full list:
    // "deflate, zstd, lzw, none".
    std::string names;
    for (const CompressionInfo& entry : kCompressions) {
        if (is_option_name(name, entry.name)) {
            return entry.compression;
        }
        names += names.empty() ? "" : ", ";
        names += entry.name;
    }
    throw std::invalid_argument("Unknown compress '" + std::string(name) + "': use one of " +
                                names);
}

const char* compression_name(Compression compression) {
    return kCompressions[size_t(compression)].name;
}

uint16_t tiff_compression_code(Compression compression) {
    return kCompressions[size_t(compression)].tiff_code;
}

TileEncoding choose_tile_encoding(Compression compression, std::optional<int32_t> level,
                                  std::optional<int32_t> predictor, PixelType type) {
    TileEncoding encoding;
    encoding.compression = compression;
    const bool leveled = compression == Compression::Deflate || compression == Compression::Zstd;
    const int32_t highest = compression == Compression::Zstd ? 22 : 12;
    // A level is refused both out of range and for a codec without levels. Deflate with 15 reports
    // "use 1 to 12"; LZW with any level reports "it takes no level".
    if (level && (!leveled || *level < 1 || *level > highest)) {
        throw std::invalid_argument(
            "level " + std::to_string(*level) + " does not apply to compress '" +
            compression_name(compression) + "'" +
            (leveled ? ": use 1 to " + std::to_string(highest) : ": it takes no level"));
    }
    encoding.level = level ? *level : compression == Compression::Zstd ? 9 : 6;
    if (predictor && (*predictor < 1 || *predictor > 3)) {
        throw std::invalid_argument("predictor " + std::to_string(*predictor) +
                                    " is not a TIFF predictor: use 1, 2 or 3");
    }
    // An unset optional equals no number and compares less than any, so this test and the next one
    // pass over a predictor the caller left out.
    if (predictor == 3 && is_integer(type)) {
        throw std::invalid_argument(std::string("predictor 3 is for floating-point data, not ") +
                                    pixel_type_name(type) + ": use 1 or 2");
    }
    // An explicit predictor of 1 passes without compression, as it asks for no change to the
    // samples.
    if (predictor > 1 && compression == Compression::None) {
        throw std::invalid_argument("predictor " + std::to_string(*predictor) +
                                    " needs compression: pass compress= a codec");
    }
    encoding.predictor = predictor                          ? *predictor
                         : compression == Compression::None ? 1
                         : is_integer(type)                 ? 2
                                                            : 3;
    return encoding;
}

std::span<const uint8_t> encode_tile(std::span<uint8_t> pixels, int32_t width, int32_t rows,
                                     int32_t samples, PixelType type,
                                     const TileEncoding& encoding) {
    const size_t sample_size = pixel_type_size(type);
    // Both predictors overwrite `pixels`, so a caller that needs the original samples must read
    // them before this call. Predictor 1 leaves them alone.
    if (encoding.predictor == 2) {
        horizontal_differencing(pixels, width, rows, samples, sample_size);
    } else if (encoding.predictor == 3) {
        floating_point_predictor(pixels, width, rows, samples, sample_size);
    }
    switch (encoding.compression) {
        case Compression::Deflate:
            return deflate(pixels, encoding.level);
        case Compression::Zstd:
            return zstd(pixels, encoding.level);
        case Compression::Lzw: {
            const std::vector<uint8_t> encoded = lzw_encode(pixels);
            // The LZW encoder returns its own vector, which ends with this block; the copy into
            // the thread's buffer lets the returned span outlive it.
            const std::span<uint8_t> out = encoded_buffer(encoded.size());
            std::copy(encoded.begin(), encoded.end(), out.begin());
            return out;
        }
        case Compression::None:
            break;
    }
    return pixels;
}

}  // namespace gridmill::pipeline
