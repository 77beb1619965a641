/*
 * Writes a tiled TIFF, classic or BigTIFF, through GDAL's virtual file layer. open_tiff_writer
 * fills the header's place with zeros, append_tile adds encoded tiles in order of arrival and
 * records where each one went, and finish_tiff writes the directory behind them and the real
 * header last. Until then the file has no valid header, so an interrupted one cannot pass for
 * complete. Appending takes the writer's lock; opening and finishing do not, so they must come
 * before the first append and after the last.
 */
#include "pipeline/output/tiff_writer.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <cpl_vsi.h>

namespace gridmill::pipeline {
namespace {

// TIFF's field type codes for unsigned integers of 16, 32 and 64 bits; the last exists only in
// BigTIFF.
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kLong8 = 16;
// The largest offset that fits in classic TIFF's 32-bit fields.
constexpr uint64_t kClassicLimit = 0xffffffffull;

std::runtime_error write_failed(const TiffWriter& writer, const std::string& why) {
    return std::runtime_error("Write failed: " + writer.path + ": " + why);
}

// Copies the value in the host's byte order, which has to be little-endian to agree with the "II"
// mark that header_bytes writes.
template <typename T>
void put(std::vector<uint8_t>& bytes, T value) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

template <typename T>
TiffTag tag_of(uint16_t tag, uint16_t type, const std::vector<T>& values) {
    TiffTag entry{tag, type, values.size(), {}};
    for (T value : values) {
        put(entry.bytes, value);
    }
    return entry;
}

TiffTag shorts(uint16_t tag, const std::vector<uint16_t>& values) {
    return tag_of(tag, kShort, values);
}

TiffTag one_long(uint16_t tag, uint32_t value) {
    return tag_of(tag, kLong, std::vector<uint32_t>{value});
}

// Offsets or byte counts, in the width the file's kind takes.
TiffTag positions(uint16_t tag, const std::vector<uint64_t>& values, bool big_tiff) {
    if (big_tiff) {
        return tag_of(tag, kLong8, values);
    }
    // append_tile keeps the positions in a classic file within 32 bits, so narrowing them loses
    // nothing.
    return tag_of(tag, kLong, std::vector<uint32_t>(values.begin(), values.end()));
}

// TIFF's SampleFormat codes: 3 for floating point, 2 for signed and 1 for unsigned integers.
uint16_t sample_format(PixelType type) {
    if (!is_integer(type)) {
        return 3;
    }
    const bool is_signed =
        type == PixelType::Int8 || type == PixelType::Int16 || type == PixelType::Int32;
    return is_signed ? 2 : 1;
}

}  // namespace

// Must match the length of what header_bytes returns, because tiles start right after it.
uint64_t header_size(bool big_tiff) {
    return big_tiff ? 16 : 8;
}

std::vector<TiffTag> image_tags(const TiffLayout& layout, const std::vector<uint64_t>& offsets,
                                const std::vector<uint64_t>& sizes) {
    const auto bands = size_t(layout.bands);
    const uint16_t bits = uint16_t(pixel_type_size(layout.type) * 8);
    std::vector<TiffTag> tags{
        one_long(256, uint32_t(layout.width)),
        one_long(257, uint32_t(layout.height)),
        shorts(258, std::vector<uint16_t>(bands, bits)),
        shorts(259, {tiff_compression_code(layout.encoding.compression)}),
        shorts(262, {1}),  // black is zero; every band a plain sample
        shorts(277, {uint16_t(layout.bands)}),
        shorts(284, {1}),  // samples interleaved by pixel
        one_long(322, uint32_t(layout.tile_size)),
        one_long(323, uint32_t(layout.tile_size)),
        positions(324, offsets, layout.big_tiff),
        positions(325, sizes, layout.big_tiff),
        shorts(339, std::vector<uint16_t>(bands, sample_format(layout.type))),
    };
    // 1 means no predictor and is what readers assume when the tag is absent.
    if (layout.encoding.predictor != 1) {
        tags.push_back(shorts(317, {uint16_t(layout.encoding.predictor)}));
    }
    // A black-is-zero image has one colour sample, so the remaining bands must be declared as
    // extra samples: 4 bands give three entries.
    if (bands > 1) {
        tags.push_back(shorts(338, std::vector<uint16_t>(bands - 1, 0)));  // unspecified
    }
    return tags;
}

// Lays out one directory followed by the values too long for its entries. `at` is where the result
// will stand in the file; offsets inside are absolute, so the bytes are valid only there, and `at`
// must be even to keep those values on word boundaries.
std::vector<uint8_t> directory_bytes(std::vector<TiffTag> tags, uint64_t at, bool big_tiff,
                                     uint64_t next) {
    // TIFF requires entries in ascending tag order, so callers may add theirs in any order.
    std::sort(tags.begin(), tags.end(),
              [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    const uint64_t inline_size = big_tiff ? 8 : 4;
    // Entry count, entries and link to the next directory: 12 tags take 2 + 144 + 4 = 150 bytes in
    // a classic file and 8 + 240 + 8 = 256 in BigTIFF. The first long value starts that far after
    // `at`.
    const uint64_t entries_size = big_tiff ? 8 + tags.size() * 20 + 8 : 2 + tags.size() * 12 + 4;
    std::vector<uint8_t> directory;
    std::vector<uint8_t> values;
    big_tiff ? put<uint64_t>(directory, tags.size())
             : put<uint16_t>(directory, uint16_t(tags.size()));
    for (const TiffTag& tag : tags) {
        put(directory, tag.tag);
        put(directory, tag.type);
        big_tiff ? put<uint64_t>(directory, tag.count)
                 : put<uint32_t>(directory, uint32_t(tag.count));
        std::vector<uint8_t> field(inline_size, 0);
        // Short values sit in the entry itself, padded with zeros. Four 16-bit values take 8
        // bytes: they fit in a BigTIFF entry, but a classic one stores an offset to them.
        if (tag.bytes.size() <= inline_size) {
            std::copy(tag.bytes.begin(), tag.bytes.end(), field.begin());
        } else {
            const uint64_t offset = at + entries_size + values.size();
            std::memcpy(field.data(), &offset, inline_size);
            values.insert(values.end(), tag.bytes.begin(), tag.bytes.end());
            if (values.size() % 2 != 0) {
                values.push_back(0);  // values start on a word boundary
            }
        }
        directory.insert(directory.end(), field.begin(), field.end());
    }
    // A `next` of 0 ends the chain of directories.
    big_tiff ? put<uint64_t>(directory, next) : put<uint32_t>(directory, uint32_t(next));
    directory.insert(directory.end(), values.begin(), values.end());
    return directory;
}

std::vector<uint8_t> header_bytes(bool big_tiff, uint64_t first_directory) {
    std::vector<uint8_t> header{'I', 'I'};
    if (big_tiff) {
        // BigTIFF's version number, followed by the size of its offsets in bytes and a reserved
        // zero.
        put<uint16_t>(header, 43);
        put<uint16_t>(header, 8);
        put<uint16_t>(header, 0);
        put<uint64_t>(header, first_directory);
    } else {
        put<uint16_t>(header, 42);
        put<uint32_t>(header, uint32_t(first_directory));
    }
    return header;
}

namespace {

// Seeking and writing share the file's position, so two threads must not be in here at once:
// append_tile calls it under the lock.
void write_at(TiffWriter& writer, uint64_t offset, std::span<const uint8_t> bytes) {
    if (VSIFSeekL(writer.file.get(), offset, SEEK_SET) != 0 ||
        VSIFWriteL(bytes.data(), 1, bytes.size(), writer.file.get()) != bytes.size()) {
        throw write_failed(writer, "the file cannot be written (disk full?)");
    }
}

}  // namespace

// Closes a file that was never finished; the result is dropped, whereas finish_tiff closes the
// file itself to check it.
void VsiFileClose::operator()(VSILFILE* file) const {
    VSIFCloseL(file);
}

uint64_t file_size_bound(const TiffLayout& layout) {
    const double pixels = double(layout.tile_count()) * double(layout.tile_bytes());
    // LZW can grow incompressible data by half; DEFLATE and ZSTD by a fraction of a percent.
    const double growth = layout.encoding.compression == Compression::Lzw ? 1.5 : 1.01;
    // Each tile takes 8 bytes for its offset and 8 for its size at most; the constant leaves room
    // for the other tags.
    const double directory = double(layout.tile_count()) * 16.0 + 65536.0;
    return uint64_t(pixels * growth + directory);
}

// Decided from the bound, before any tile is encoded: 3000 tiles of 1 MiB could reach about 4.7 GB
// with LZW and need BigTIFF, but about 3.2 GB with DEFLATE, which stays classic.
bool needs_big_tiff(const TiffLayout& layout) {
    return file_size_bound(layout) >= kClassicLimit;
}

void open_tiff_writer(TiffWriter& writer, const std::string& write_path, const std::string& path,
                      const TiffLayout& layout) {
    writer.path = path;
    writer.layout = layout;
    // Tiles are recorded by index, so they may arrive in any order; one never appended keeps
    // offset 0 and size 0.
    writer.offsets.assign(size_t(layout.tile_count()), 0);
    writer.sizes.assign(size_t(layout.tile_count()), 0);
    writer.file.reset(VSIFOpenL(write_path.c_str(), "w+b"));
    if (!writer.file) {
        throw std::runtime_error("Cannot create output: " + path);
    }
    writer.end = header_size(layout.big_tiff);
    write_at(writer, 0, std::vector<uint8_t>(writer.end, 0));
}

void append_tile(TiffWriter& writer, int64_t index, std::span<const uint8_t> bytes) {
    uint64_t end = 0;
    {
        std::lock_guard guard(writer.lock);
        if (!writer.layout.big_tiff && writer.end + bytes.size() > kClassicLimit) {
            throw write_failed(writer,
                               "the file outgrows classic TIFF's 4 GB: pass bigtiff=\"yes\"");
        }
        write_at(writer, writer.end, bytes);
        writer.offsets[size_t(index)] = writer.end;
        writer.sizes[size_t(index)] = bytes.size();
        writer.end += bytes.size();
        // Without a listener the flush is skipped. With one, the bytes must have left the write
        // buffer before it is told that they are there.
        if (!writer.grew) {
            return;
        }
        if (VSIFFlushL(writer.file.get()) != 0) {
            throw write_failed(writer, "the file cannot be written (disk full?)");
        }
        end = writer.end;
    }
    // Called without the lock, so a slow listener does not hold up other writers. Calls from
    // different threads may therefore overlap or bring a smaller end after a larger one.
    writer.grew(end);
}

void finish_tiff(TiffWriter& writer, const std::vector<TiffTag>& extra) {
    std::vector<TiffTag> tags = image_tags(writer.layout, writer.offsets, writer.sizes);
    tags.insert(tags.end(), extra.begin(), extra.end());
    // A directory must start on an even offset: after an end of 1001 it goes to 1002, with one
    // zero byte between.
    const uint64_t at = writer.end + writer.end % 2;
    const std::vector<uint8_t> directory = directory_bytes(tags, at, writer.layout.big_tiff, 0);
    if (!writer.layout.big_tiff && at + directory.size() > kClassicLimit) {
        throw write_failed(writer, "the file outgrows classic TIFF's 4 GB: pass bigtiff=\"yes\"");
    }
    std::vector<uint8_t> padded(at - writer.end, 0);
    padded.insert(padded.end(), directory.begin(), directory.end());
    write_at(writer, writer.end, padded);
    write_at(writer, 0, header_bytes(writer.layout.big_tiff, at));
    // Released first so that the deleter does not close the file a second time. Closing can still
    // report a failed write of buffered data, so its result counts.
    if (VSIFCloseL(writer.file.release()) != 0) {
        throw write_failed(writer, "the file cannot be closed (disk full?)");
    }
}

}  // namespace gridmill::pipeline
