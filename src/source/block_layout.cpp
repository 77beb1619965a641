/*
 * Decides whether the block decoder can read a GeoTIFF directly, and describes its blocks if so.
 * The directory's tags pass a series of checks on compression, colour, sample type and predictor,
 * and the result is then compared with what GDAL reported for the same file. The first obstacle
 * found is returned as text. Only when every check has passed are the layout and format filled in,
 * so a returned DirectLayout is complete.
 */
#include "source/block_layout.hpp"

#include <algorithm>
#include <optional>

namespace gridmill::source {
namespace {

// GDAL's type codes of the sample types the decoder reads (GDT_Int8, 14, exists from GDAL 3.7;
// older versions report Int8 bands as Byte with PIXELTYPE=SIGNEDBYTE).
constexpr int32_t kByte = 1, kUInt16 = 2, kInt16 = 3, kUInt32 = 4, kInt32 = 5, kFloat32 = 6,
                  kFloat64 = 7, kInt8 = 14;

// Maps the TIFF Compression tag to a codec of the decoder; nullopt marks a code it does not read.
// Codes 8 and 32946 are two registrations of the same deflate coding.
std::optional<BlockCompression> block_compression(uint16_t code) {
    switch (code) {
        case 1:
            return BlockCompression::none;
        case 5:
            return BlockCompression::lzw;
        case 8:
        case 32946:
            return BlockCompression::deflate;
        case 50000:
            return BlockCompression::zstd;
        case 32773:
            return BlockCompression::packbits;
        default:
            return std::nullopt;
    }
}

// Words the refusal for codes that block_compression does not map. A code without a name here is
// reported by number, so an unknown one still gives a usable message.
std::string compression_name(uint16_t code) {
    switch (code) {
        case 2:
            return "CCITT RLE compression";
        case 3:
            return "CCITT Group 3 compression";
        case 4:
            return "CCITT Group 4 compression";
        case 6:
            return "old-style JPEG compression";
        case 7:
            return "JPEG compression";
        case 34676:
            return "LogLuv compression";
        case 34712:
            return "JPEG 2000 compression";
        case 34887:
            return "LERC compression";
        case 34925:
            return "LZMA compression";
        case 50001:
            return "WEBP compression";
        case 50002:
            return "JXL compression";
        default:
            return "compression code " + std::to_string(code);
    }
}

std::optional<std::string> photometric_obstacle(const TiffDirectory& directory) {
    // A colour map alone is enough to refuse, whatever the photometric tag says, because the
    // stored samples may then be indices into it.
    if (directory.has_color_map || directory.photometric == 3) {
        return "palette photometric";
    }
    switch (directory.photometric) {
        case 0:  // MinIsWhite: GDAL reads the stored values as they are for 8 bits and more.
        case 1:
        case 2:
        case 5:
            return std::nullopt;
        case 6:
            return "YCbCr photometric";
        default:
            return "photometric " + std::to_string(directory.photometric);
    }
}

// The GDAL type of one sample layout the decoder reads, or what stands in the way.
std::variant<int32_t, std::string> sample_type(uint16_t format, uint16_t bits) {
    // TIFF's SampleFormat values: 1 is unsigned, 2 signed, 3 floating point, 5 and 6 complex.
    // Format 2 with 16 bits gives kInt16, while format 1 with 12 bits gives the text "12-bit
    // samples".
    if (format == 1 || format == 2) {
        if (bits == 64) {
            return std::string("64-bit integer samples");
        }
        if (bits == 8 || bits == 16 || bits == 32) {
            const bool is_signed = format == 2;
            return bits == 8    ? (is_signed ? kInt8 : kByte)
                   : bits == 16 ? (is_signed ? kInt16 : kUInt16)
                                : (is_signed ? kInt32 : kUInt32);
        }
        return std::to_string(bits) + "-bit samples";
    }
    if (format == 3) {
        if (bits == 32) {
            return kFloat32;
        }
        if (bits == 64) {
            return kFloat64;
        }
        return bits == 16 ? std::string("Float16 samples")
                          : std::to_string(bits) + "-bit float samples";
    }
    if (format == 5 || format == 6) {
        return std::string("complex samples");
    }
    return "sample format " + std::to_string(format);
}

// Allows for GDAL versions that report signed bytes as Byte plus a flag. Int8 in the file matches
// either kInt8 or a flagged kByte; unsigned bytes are refused when the flag is set, since GDAL
// would then read 200 as -56.
bool same_type_as_gdal(int32_t ours, int32_t gdal, bool signed_bytes) {
    if (ours == kInt8) {
        return gdal == kInt8 || (gdal == kByte && signed_bytes);
    }
    return ours == gdal && !(ours == kByte && signed_bytes);
}

}  // namespace

// Takes the directory by value so that its block tables can be moved into the result. Checks run
// from the codec to the comparison with GDAL, and later ones rely on earlier ones: `formats[0]`
// and `bits[0]` are read only once the lists are known to be non-empty and uniform.
std::variant<DirectLayout, std::string> direct_layout(TiffDirectory directory,
                                                      const SourceInfo& inspected) {
    const std::optional<BlockCompression> compression = block_compression(directory.compression);
    if (!compression) {
        return compression_name(directory.compression);
    }
    if (std::optional<std::string> obstacle = photometric_obstacle(directory)) {
        return *obstacle;
    }
    if (directory.fill_order != 1) {
        return std::string("bit-reversed fill order");
    }
    const auto& bits = directory.bits_per_sample;
    const auto& formats = directory.sample_format;
    // BlockFormat has one sample size and one kind for a whole block, so the samples of a pixel
    // must all agree. The search finds the first neighbouring pair that differs; reaching the end
    // means there is none.
    if (bits.empty() ||
        std::adjacent_find(bits.begin(), bits.end(), std::not_equal_to<>()) != bits.end()) {
        return std::string("mixed sample sizes");
    }
    if (formats.empty() || std::adjacent_find(formats.begin(), formats.end(),
                                              std::not_equal_to<>()) != formats.end()) {
        return std::string("mixed sample types");
    }
    const auto type = sample_type(formats[0], bits[0]);
    if (const std::string* obstacle = std::get_if<std::string>(&type)) {
        return *obstacle;
    }
    const int32_t gdal_type = std::get<int32_t>(type);

    // Only the codecs with a predictor stage apply one; others ignore the tag, as libtiff does.
    int32_t predictor = directory.predictor;
    // Reset before the check below, so an uncompressed file that carries predictor 2 is accepted
    // and its samples are taken as stored.
    if (*compression == BlockCompression::none || *compression == BlockCompression::packbits) {
        predictor = 1;
    }
    const bool is_float = formats[0] == 3;
    // Predictor 3 works on the byte planes of floating point values, so it is accepted for float
    // samples only; 1 and 2 go with either kind.
    if (predictor != 1 && predictor != 2 && !(predictor == 3 && is_float)) {
        return "predictor " + std::to_string(predictor) + " for " +
               (is_float ? "float" : "integer") + " samples";
    }

    // The decoder must read what GDAL reads of the same file: the same grid, bands and types.
    const bool same_bands =
        int64_t(directory.width) == inspected.grid.width &&
        int64_t(directory.height) == inspected.grid.height &&
        int32_t(directory.samples_per_pixel) == inspected.band_count &&
        std::all_of(inspected.band_types.begin(), inspected.band_types.end(), [&](int32_t t) {
            // The directory yields one type for all bands, so each band type GDAL reports has to
            // match that same one.
            return same_type_as_gdal(gdal_type, t, inspected.signed_bytes);
        });
    if (!same_bands) {
        return std::string("a layout GDAL reads differently");
    }

    DirectLayout layout;
    BlockLayout& blocks = layout.blocks;
    blocks.tiled = directory.tiled;
    blocks.width = int32_t(directory.width);
    blocks.height = int32_t(directory.height);
    blocks.block_width = int32_t(directory.block_width);
    blocks.block_height = int32_t(directory.block_height);
    // Rounds up so that a partly filled last block counts: width 1000 with blocks of 256 gives
    // 1255 / 256 = 4. The sum is made in 64 bits because it could pass the int32_t range for a
    // very wide raster.
    blocks.blocks_across = (int64_t(blocks.width) + blocks.block_width - 1) / blocks.block_width;
    blocks.blocks_down = (int64_t(blocks.height) + blocks.block_height - 1) / blocks.block_height;
    // PlanarConfiguration 1 stores the samples of a pixel side by side; otherwise each band has
    // its own plane of blocks.
    blocks.pixel_interleaved = directory.planar_configuration == 1;
    // The tables can hold an entry for every block of a large file, so they are moved; `directory`
    // must not be asked for them afterwards.
    blocks.offsets = std::move(directory.offsets);
    blocks.byte_counts = std::move(directory.byte_counts);

    BlockFormat& format = layout.format;
    format.compression = *compression;
    format.predictor = predictor;
    // sample_type has refused every format but 1, 2 and 3, so what remains here is unsigned.
    format.sample_kind = is_float          ? SampleKind::floating_point
                         : formats[0] == 2 ? SampleKind::signed_integer
                                           : SampleKind::unsigned_integer;
    format.bits_per_sample = bits[0];
    format.big_endian = directory.big_endian;
    // With separate planes a block holds a single band, so the decoder must step by one sample:
    // three bands give 3 when interleaved and 1 otherwise.
    format.samples_per_pixel = blocks.pixel_interleaved ? int32_t(directory.samples_per_pixel) : 1;
    return layout;
}

}  // namespace gridmill::source
