/*
 * Builds the block layout of a TIFF image from the tags of its directory, for the first image or
 * for an overview of a given size. Each tag is looked up among the stored entries, its values are
 * read through the byte source and checked, and absent optional tags take a default. The size,
 * sample and block tags come first, because the number of blocks computed from them decides how
 * much of the offset and byte count tables is read. Malformed input ends in an exception carrying
 * the reason and the source's path.
 */
#include "source/tiff_directory.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "source/tiff_ifd.hpp"

namespace gridmill::source {

namespace {

enum Tag : uint16_t {
    kNewSubfileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfiguration = 284,
    kPredictor = 317,
    kColorMap = 320,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSampleFormat = 339,
};

// For error messages. The switch has no default, so that compilers can warn when a tag is added
// without a name; the number after it serves values outside the enumeration.
std::string tag_name(Tag tag) {
    switch (tag) {
        case kNewSubfileType:
            return "NewSubfileType";
        case kImageWidth:
            return "ImageWidth";
        case kImageLength:
            return "ImageLength";
        case kBitsPerSample:
            return "BitsPerSample";
        case kCompression:
            return "Compression";
        case kPhotometric:
            return "PhotometricInterpretation";
        case kFillOrder:
            return "FillOrder";
        case kStripOffsets:
            return "StripOffsets";
        case kSamplesPerPixel:
            return "SamplesPerPixel";
        case kRowsPerStrip:
            return "RowsPerStrip";
        case kStripByteCounts:
            return "StripByteCounts";
        case kPlanarConfiguration:
            return "PlanarConfiguration";
        case kPredictor:
            return "Predictor";
        case kColorMap:
            return "ColorMap";
        case kTileWidth:
            return "TileWidth";
        case kTileLength:
            return "TileLength";
        case kTileOffsets:
            return "TileOffsets";
        case kTileByteCounts:
            return "TileByteCounts";
        case kSampleFormat:
            return "SampleFormat";
    }
    return std::to_string(tag);
}

// A directory as stored, and the source its values are read from.
struct StoredDirectory {
    // A reference, so the source must outlive this object.
    const ByteSource& source;
    TiffHeader header;
    std::vector<TiffEntry> entries;
};

// The tag's entry, the first one when a writer repeated it; nullptr when the tag is absent.
const TiffEntry* find(const StoredDirectory& stored, Tag tag) {
    // A linear search, so entries need not be sorted by tag. The pointer leads into
    // `stored.entries` and is valid as long as that vector is unchanged.
    const auto found = std::find_if(stored.entries.begin(), stored.entries.end(),
                                    [tag](const TiffEntry& entry) { return entry.tag == tag; });
    return found == stored.entries.end() ? nullptr : &*found;
}

[[noreturn]] void fail(const StoredDirectory& stored, const std::string& why) {
    throw_tiff_format_error(stored.source, why);
}

const TiffEntry& required(const StoredDirectory& stored, Tag tag) {
    const TiffEntry* entry = find(stored, tag);
    if (entry == nullptr) {
        fail(stored, "TIFF tag " + tag_name(tag) + " is missing");
    }
    return *entry;
}

uint64_t checked_value(const StoredDirectory& stored, Tag tag, uint64_t value, uint64_t max) {
    if (value > max) {
        fail(stored,
             "TIFF tag " + tag_name(tag) + " value " + std::to_string(value) + " is out of range");
    }
    return value;
}

// The tag's single value, at most `max`; `absent` when the tag is not there.
uint64_t scalar(const StoredDirectory& stored, Tag tag, uint64_t absent, uint64_t max) {
    const TiffEntry* entry = find(stored, tag);
    if (entry == nullptr) {
        return absent;
    }
    // Without this, `front()` below would be called on an empty vector, since no more values are
    // returned than the entry has.
    if (entry->count == 0) {
        fail(stored, "TIFF tag " + tag_name(tag) + " has no value");
    }
    // Only the first value is read; further ones are ignored.
    const uint64_t value =
        read_tiff_values(stored.source, stored.header, *entry, 1, tag_name(tag)).front();
    return checked_value(stored, tag, value, max);
}

// Like `scalar` for a tag that must be there and must not be 0.
uint64_t required_size(const StoredDirectory& stored, Tag tag, uint64_t max) {
    // Checked first, so that an absent tag is reported as missing and not as 0.
    required(stored, tag);
    const uint64_t value = scalar(stored, tag, 0, max);
    if (value == 0) {
        fail(stored, "TIFF tag " + tag_name(tag) + " is 0");
    }
    return value;
}

// One 16-bit value per sample: `absent` for every sample when the tag is not there, a single
// stored value repeated for every sample, or the first `samples` of at least as many.
std::vector<uint16_t> per_sample(const StoredDirectory& stored, Tag tag, uint16_t absent,
                                 uint16_t samples) {
    const TiffEntry* entry = find(stored, tag);
    if (entry == nullptr) {
        return std::vector<uint16_t>(samples, absent);
    }
    // With 3 samples, a count of 1 or of 3 and more passes, and 0 or 2 fails.
    if (entry->count != 1 && entry->count < samples) {
        fail(stored, "TIFF tag " + tag_name(tag) + " has " + std::to_string(entry->count) +
                         " values for " + std::to_string(samples) + " samples");
    }
    const std::vector<uint64_t> values =
        read_tiff_values(stored.source, stored.header, *entry, samples, tag_name(tag));
    std::vector<uint16_t> result(samples);
    for (uint16_t s = 0; s < samples; ++s) {
        // For 3 samples, a lone stored 8 gives 8, 8, 8, while 8, 8, 16, 16 gives 8, 8, 16. The
        // range check matters because the field type may be wider than 16 bits, and the cast would
        // drop the upper bits.
        const uint64_t value = values[values.size() == 1 ? 0 : s];
        result[s] = static_cast<uint16_t>(
            checked_value(stored, tag, value, std::numeric_limits<uint16_t>::max()));
    }
    return result;
}

// The first `blocks` entries of a block table, which must have at least that many.
std::vector<uint64_t> block_table(const StoredDirectory& stored, Tag tag, uint64_t blocks) {
    const TiffEntry& entry = required(stored, tag);
    // Checked before reading, because `read_tiff_values` returns a shorter vector when the entry
    // has fewer values than asked for. The count also bounds the allocation: it is never larger
    // than what the entry states, which is itself checked against the source's size.
    if (entry.count < blocks) {
        fail(stored, "TIFF tag " + tag_name(tag) + " has " + std::to_string(entry.count) +
                         " entries, the image has " + std::to_string(blocks) + " blocks");
    }
    return read_tiff_values(stored.source, stored.header, entry, blocks, tag_name(tag));
}

// Rounds up, so a partly filled last block counts: 1000 pixels in blocks of 256 give 1255 / 256 =
// 4. Both arguments come from 32-bit fields, so the sum cannot overflow, and `block_size` must not
// be 0.
uint64_t blocks_across(uint64_t size, uint64_t block_size) {
    return (size + block_size - 1) / block_size;
}

// Blocks of the whole image in directory order; fails rather than overflow.
uint64_t block_count(const StoredDirectory& stored, const TiffDirectory& directory) {
    const uint64_t columns = blocks_across(directory.width, directory.block_width);
    const uint64_t rows = blocks_across(directory.height, directory.block_height);
    // With planar configuration 2 each sample has blocks of its own: a 1000 × 1000 image in 256 ×
    // 256 tiles has 4 × 4 = 16 blocks, and 48 with three samples.
    const uint64_t planes =
        directory.planar_configuration == 2 ? directory.samples_per_pixel : uint64_t{1};
    uint64_t per_plane = 0;
    uint64_t blocks = 0;
    // Columns and rows each fit in 32 bits, but their product times up to 65535 planes can exceed
    // 64 bits. A wrapped count would let a block table that is too short pass.
    if (__builtin_mul_overflow(columns, rows, &per_plane) ||
        __builtin_mul_overflow(per_plane, planes, &blocks)) {
        fail(stored, "TIFF image has more blocks than can be counted");
    }
    return blocks;
}

// Fills the layout in an order the helpers depend on: the sample count before the per-sample tags,
// and the image size, block size and planar configuration before the blocks are counted. The casts
// to narrower types lose nothing, as every value was checked against the field's maximum first.
TiffDirectory parse_directory(const StoredDirectory& stored) {
    const TiffHeader& header = stored.header;
    constexpr uint64_t kMax16 = std::numeric_limits<uint16_t>::max();
    constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

    TiffDirectory directory;
    directory.big_endian = header.big_endian;
    directory.big_tiff = header.big_tiff;
    directory.width = static_cast<uint32_t>(required_size(stored, kImageWidth, kMax32));
    directory.height = static_cast<uint32_t>(required_size(stored, kImageLength, kMax32));
    directory.samples_per_pixel =
        static_cast<uint16_t>(scalar(stored, kSamplesPerPixel, 1, kMax16));
    // Zero samples would leave the per-sample vectors empty and, with separate planes, the image
    // without blocks.
    if (directory.samples_per_pixel == 0) {
        fail(stored, "TIFF tag SamplesPerPixel is 0");
    }
    directory.bits_per_sample = per_sample(stored, kBitsPerSample, 1, directory.samples_per_pixel);
    if (std::find(directory.bits_per_sample.begin(), directory.bits_per_sample.end(), 0) !=
        directory.bits_per_sample.end()) {
        fail(stored, "TIFF tag BitsPerSample is 0");
    }
    directory.sample_format = per_sample(stored, kSampleFormat, 1, directory.samples_per_pixel);
    directory.planar_configuration =
        static_cast<uint16_t>(scalar(stored, kPlanarConfiguration, 1, kMax16));
    if (directory.planar_configuration != 1 && directory.planar_configuration != 2) {
        fail(stored, "TIFF tag PlanarConfiguration value " +
                         std::to_string(directory.planar_configuration) + " is out of range");
    }
    directory.compression = static_cast<uint16_t>(scalar(stored, kCompression, 1, kMax16));
    directory.predictor = static_cast<uint16_t>(scalar(stored, kPredictor, 1, kMax16));
    directory.photometric = static_cast<uint16_t>(scalar(stored, kPhotometric, 1, kMax16));
    // Only the tag's presence is noted; the colours are not read.
    directory.has_color_map = find(stored, kColorMap) != nullptr;
    directory.fill_order = static_cast<uint16_t>(scalar(stored, kFillOrder, 1, kMax16));

    // libtiff's rule: the tile size tags make the image tiled, whatever else is there.
    directory.tiled = find(stored, kTileWidth) != nullptr || find(stored, kTileLength) != nullptr;
    if (directory.tiled) {
        // Either tag makes the image tiled, but both are required from here on: one alone fails as
        // missing.
        directory.block_width = static_cast<uint32_t>(required_size(stored, kTileWidth, kMax32));
        directory.block_height = static_cast<uint32_t>(required_size(stored, kTileLength, kMax32));
    } else {
        directory.block_width = directory.width;
        // Absent, RowsPerStrip is 2^32 - 1: the whole image in one strip.
        const uint64_t rows_per_strip = scalar(stored, kRowsPerStrip, kMax32, kMax32);
        // Zero would make `blocks_across` divide by zero.
        if (rows_per_strip == 0) {
            fail(stored, "TIFF tag RowsPerStrip is 0");
        }
        // A height of 1000 with 64 rows per strip gives strips of 64 and 16 of them; with the tag
        // absent the strip is capped to 1000 and there is one.
        directory.block_height =
            static_cast<uint32_t>(std::min<uint64_t>(rows_per_strip, directory.height));
    }
    const uint64_t blocks = block_count(stored, directory);
    // The tables are read last and in full for the blocks needed, so on a large image this is
    // where most of the bytes come from.
    directory.offsets = block_table(stored, directory.tiled ? kTileOffsets : kStripOffsets, blocks);
    directory.byte_counts =
        block_table(stored, directory.tiled ? kTileByteCounts : kStripByteCounts, blocks);
    return directory;
}

// NewSubfileType's flags: a reduced-resolution image, and a transparency mask.
constexpr uint64_t kReducedImage = 1;
// These are bits to test, not values to compare: 1 is an overview, while 5 is the mask of an
// overview and is passed over.
constexpr uint64_t kMask = 4;

// Directories followed at most along the chain: far more overview levels than any raster has,
// and a bound on the reads a looping chain could cause.
constexpr int kMaxDirectories = 1024;

}  // namespace

// Parses the first directory whatever its NewSubfileType says; the offset of the next one is
// dropped.
TiffDirectory read_tiff_directory(const ByteSource& source) {
    const TiffHeader header = read_tiff_header(source);
    return parse_directory(StoredDirectory{
        source, header, read_tiff_ifd(source, header, header.first_directory).entries});
}

// Walks the chain and parses only the directory that matches. The others cost their entries and a
// few scalar tags, not their block tables.
std::optional<TiffDirectory> read_tiff_overview_directory(const ByteSource& source, uint32_t width,
                                                          uint32_t height) {
    const TiffHeader header = read_tiff_header(source);
    constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
    // The search starts at the second directory, so the first image is not returned even when its
    // size matches.
    uint64_t offset = read_tiff_ifd(source, header, header.first_directory).next;
    std::set<uint64_t> visited{header.first_directory};
    // The order of the tests matters: 0 ends the chain and is not an offset to record. `insert`
    // reports false for an offset already seen, so a chain leading back to an earlier directory,
    // the first included, ends the search without an error.
    for (int i = 0; i < kMaxDirectories && offset != 0 && visited.insert(offset).second; ++i) {
        TiffIfd ifd = read_tiff_ifd(source, header, offset);
        // Takes the entries out of `ifd`; its `next` stays usable for the step at the end of the
        // loop.
        const StoredDirectory stored{source, header, std::move(ifd.entries)};
        // An absent tag counts as 0, a full-resolution image, which is not a match.
        const uint64_t type = scalar(stored, kNewSubfileType, 0, kMax32);
        if ((type & kReducedImage) && !(type & kMask) &&
            scalar(stored, kImageWidth, 0, kMax32) == width &&
            scalar(stored, kImageLength, 0, kMax32) == height) {
            // The first match decides: if it is malformed this throws, and later directories are
            // not tried.
            return parse_directory(stored);
        }
        offset = ifd.next;
    }
    return std::nullopt;
}

}  // namespace gridmill::source
