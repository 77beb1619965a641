// Tile encoding undone by the decoders of the direct input (which are checked against GDAL's), and
// the choice of BigTIFF.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pipeline/output/lzw_encoder.hpp"
#include "pipeline/output/tiff_writer.hpp"
#include "source/lzw_block.hpp"
#include "source/predictor.hpp"

namespace {

using gridmill::pipeline::Compression;
using gridmill::pipeline::PixelType;
using gridmill::pipeline::TiffLayout;

// Checks that the tile encoders lose nothing and that the BigTIFF choice matches a table of raster
// sizes. Byte streams go through the LZW encoder, and pixel tiles through the predictors with
// compression off; the source decoders then undo the step and the result must equal the input byte
// for byte. The helper here supplies reproducible input: the seed fixes the sequence, and a
// smaller spread leaves fewer distinct symbols, so the data compresses better. Each test reads its
// case from a parameter struct, and the suites share no mutable state.
std::vector<uint8_t> random_bytes(size_t count, int spread, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, spread - 1);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& value : bytes) {
        value = uint8_t(byte(random));
    }
    return bytes;
}

struct LzwCase {
    // Becomes part of the generated test name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<uint8_t> bytes;
};

class LzwRoundTrip : public testing::TestWithParam<LzwCase> {};

TEST_P(LzwRoundTrip, DecodesToTheSameBytes) {
    const std::vector<uint8_t>& bytes = GetParam().bytes;
    const std::vector<uint8_t> encoded = gridmill::pipeline::lzw_encode(bytes);
    // The output is sized up front from the original, because the decoder is handed a buffer to
    // fill.
    std::vector<uint8_t> decoded(bytes.size());
    gridmill::source::decode_lzw_block(encoded, decoded);
    EXPECT_EQ(decoded, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LzwRoundTrip,
    testing::Values(LzwCase{"one_byte", {42}}, LzwCase{"two_bytes", {7, 7}},
                    // A long run: codes grow through every width without filling the table.
                    LzwCase{"long_run", std::vector<uint8_t>(200000, 9)},
                    // Noise fills the table again and again: Clear codes between resets.
                    LzwCase{"noise", random_bytes(300000, 256, 1)},
                    LzwCase{"few_symbols", random_bytes(300000, 3, 2)}),
    [](const testing::TestParamInfo<LzwCase>& info) { return std::string(info.param.name); });

// One raster shape with the expected answer in `big`; the sample type counts because it sets the
// bytes per pixel.
struct BigTiffCase {
    int32_t width;
    int32_t height;
    int32_t bands;
    PixelType type;
    Compression compression;
    bool big;
};

class BigTiffChoice : public testing::TestWithParam<BigTiffCase> {};

TEST_P(BigTiffChoice, FollowsTheUncompressedSize) {
    const BigTiffCase& c = GetParam();
    TiffLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.bands = c.bands;
    layout.type = c.type;
    layout.encoding.compression = c.compression;
    EXPECT_EQ(gridmill::pipeline::needs_big_tiff(layout), c.big);
}

// The two uncompressed rows lie on either side of 4 GiB: 30000 × 30000 × 3 is 2.7e9 bytes, 40000 ×
// 40000 × 3 is 4.8e9. Several products exceed the int32 range, so the size has to be worked out in
// a wider type.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BigTiffChoice,
    testing::Values(
        BigTiffCase{8192, 8192, 3, PixelType::UInt16, Compression::Deflate, false},     // 384 MiB
        BigTiffCase{30000, 30000, 1, PixelType::Float32, Compression::Deflate, false},  // 3.35 GiB
        BigTiffCase{32768, 32768, 1, PixelType::Float32, Compression::Deflate, true},   // 4 GiB
        BigTiffCase{30000, 30000, 1, PixelType::Float32, Compression::Lzw, true},  // LZW may grow
        BigTiffCase{30000, 30000, 3, PixelType::UInt8, Compression::None, false},
        BigTiffCase{40000, 40000, 3, PixelType::UInt8, Compression::None, true}));

// The sample width also selects the pixel type in the tests: 4 gives a 32-bit type and anything
// else falls to Float64, so a new width needs its own branch there.
struct PredictorCase {
    int32_t samples;
    int32_t bytes_per_sample;
};

class FloatingPointPredictor : public testing::TestWithParam<PredictorCase> {};

TEST_P(FloatingPointPredictor, IsUndoneByTheDecoder) {
    const auto [samples, size] = GetParam();
    const int32_t width = 37, rows = 5;
    const PixelType type = size == 4 ? PixelType::Float32 : PixelType::Float64;
    // Random bytes form arbitrary bit patterns, NaNs among them, so the tile is compared as bytes;
    // as floats, a NaN would not equal itself.
    const std::vector<uint8_t> pixels =
        random_bytes(size_t(width) * rows * samples * size, 256, unsigned(samples * size));
    gridmill::pipeline::TileEncoding encoding;
    // Without compression the encoded bytes are the predictor's output alone, which the decoder
    // can take directly.
    encoding.compression = Compression::None;
    encoding.predictor = 3;
    // The encoder works on a copy, keeping `pixels` intact for the final comparison.
    std::vector<uint8_t> scratch = pixels;
    const std::span<const uint8_t> encoded =
        gridmill::pipeline::encode_tile(scratch, width, rows, samples, type, encoding);
    std::vector<uint8_t> stored(encoded.begin(), encoded.end());
    std::vector<uint8_t> decoded(pixels.size());
    gridmill::source::undo_floating_point_predictor(stored, width, rows, samples, size, decoded);
    EXPECT_EQ(decoded, pixels);
}

// Runs on the same cases, but 4-byte samples are integers here while 8-byte ones stay floating
// point.
TEST_P(FloatingPointPredictor, HorizontalDifferencingIsUndoneByTheDecoder) {
    const auto [samples, size] = GetParam();
    const int32_t width = 41, rows = 3;
    const PixelType type = size == 4 ? PixelType::UInt32 : PixelType::Float64;
    const std::vector<uint8_t> pixels =
        random_bytes(size_t(width) * rows * samples * size, 256, unsigned(7 + samples));
    gridmill::pipeline::TileEncoding encoding;
    encoding.compression = Compression::None;
    encoding.predictor = 2;
    std::vector<uint8_t> scratch = pixels;
    const std::span<const uint8_t> encoded =
        gridmill::pipeline::encode_tile(scratch, width, rows, samples, type, encoding);
    std::vector<uint8_t> stored(encoded.begin(), encoded.end());
    // This decoder restores the samples in place, so `stored` itself is compared.
    gridmill::source::undo_horizontal_differencing(stored, width, rows, samples, size);
    EXPECT_EQ(stored, pixels);
}

INSTANTIATE_TEST_SUITE_P(Samples, FloatingPointPredictor,
                         testing::Values(PredictorCase{1, 4}, PredictorCase{3, 4},
                                         PredictorCase{1, 8}, PredictorCase{2, 8}));

}  // namespace
