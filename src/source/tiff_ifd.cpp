/*
 * Reads the raw structure of a TIFF or BigTIFF through a byte source: the header, one directory's
 * entries, and the values of one entry. The header comes first, as its byte order and offset width
 * are needed to interpret everything after it. Entries keep their value field undecoded until
 * `read_tiff_values` is asked for them, which also finds out whether the field holds the values or
 * their offset. Offsets and counts from the file are checked against the source's size before they
 * are used to read or allocate.
 */
#include "source/tiff_ifd.hpp"

#include <algorithm>
#include <cstddef>

#include "source/tiff_directory.hpp"

namespace gridmill::source {

namespace {

constexpr uint16_t kClassicVersion = 42;
constexpr uint16_t kBigTiffVersion = 43;
// What the first read of a directory asks for: 200 classic or 120 BigTIFF entries.
constexpr uint64_t kDirectoryReadBytes = 2448;

// The unsigned integer of `Width` bytes at `bytes` in the file's byte order.
template <size_t Width>
uint64_t load(const uint8_t* bytes, bool big_endian) {
    uint64_t value = 0;
    for (size_t i = 0; i < Width; ++i) {
        // The bytes 01 02 give 0x0102 = 258 in big-endian order, where the first byte is shifted
        // by 8, and 0x0201 = 513 in little-endian order. The machine's own byte order plays no
        // part.
        const size_t shift = 8 * (big_endian ? Width - 1 - i : i);
        value |= uint64_t{bytes[i]} << shift;
    }
    return value;
}

// The caller sizes `out`, and that decides how many values are loaded; `bytes` must hold as many.
template <size_t Width>
void load_all(const uint8_t* bytes, bool big_endian, std::vector<uint64_t>& out) {
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = load<Width>(bytes + i * Width, big_endian);
    }
}

// Bytes of one value of the unsigned integer field types; 0 for every other type.
size_t unsigned_type_width(uint16_t type) {
    switch (type) {
        case 1:  // BYTE
            return 1;
        case 3:  // SHORT
            return 2;
        case 4:  // LONG
            return 4;
        case 16:  // LONG8
            return 8;
        default:
            return 0;
    }
}

// Whether `count` bytes at `offset` lie inside a source of `size` bytes, without overflow.
bool inside(uint64_t offset, uint64_t count, uint64_t size) {
    // The first test keeps `size - offset` from wrapping below 0. Adding `offset + count` instead
    // could wrap for a large count and pass.
    return offset <= size && count <= size - offset;
}

}  // namespace

void throw_tiff_format_error(const ByteSource& source, const std::string& why) {
    throw TiffFormatError(why + ": " + source.path());
}

TiffHeader read_tiff_header(const ByteSource& source) {
    const uint64_t size = source.size();
    // A classic header is 8 bytes: byte order mark, version and a 4-byte directory offset.
    if (size < 8) {
        throw_tiff_format_error(source, "Not a TIFF file (shorter than a TIFF header)");
    }
    std::array<uint8_t, 16> bytes{};
    // One read serves both header sizes. A source shorter than 16 bytes fills only the front of
    // the array, and the rest stays 0.
    source.read(0, std::min<uint64_t>(size, bytes.size()), bytes.data());

    TiffHeader header;
    if (bytes[0] == 'I' && bytes[1] == 'I') {
        header.big_endian = false;
    } else if (bytes[0] == 'M' && bytes[1] == 'M') {
        header.big_endian = true;
    } else {
        throw_tiff_format_error(source, "Not a TIFF file (no byte order mark)");
    }
    const uint64_t version = load<2>(&bytes[2], header.big_endian);
    if (version == kClassicVersion) {
        header.first_directory = load<4>(&bytes[4], header.big_endian);
    } else if (version == kBigTiffVersion) {
        header.big_tiff = true;
        // The version was readable from 8 bytes, but a BigTIFF header takes 16.
        if (size < 16) {
            throw_tiff_format_error(source, "Truncated BigTIFF header");
        }
        // Offsets are 8 bytes wide in every BigTIFF this format version defines.
        if (load<2>(&bytes[4], header.big_endian) != 8 || load<2>(&bytes[6], header.big_endian)) {
            throw_tiff_format_error(source, "Unsupported BigTIFF offset size");
        }
        header.first_directory = load<8>(&bytes[8], header.big_endian);
    } else {
        throw_tiff_format_error(source,
                                "Not a TIFF file (version " + std::to_string(version) + ")");
    }
    if (header.first_directory == 0) {
        throw_tiff_format_error(source, "TIFF file has no image directory");
    }
    if (header.first_directory >= size) {
        throw_tiff_format_error(source, "TIFF image directory offset " +
                                            std::to_string(header.first_directory) +
                                            " is past the end of the file");
    }
    return header;
}

// Reads the entry count, the entries and the offset of the next directory. Classic files use 2, 12
// and 4 bytes for these, BigTIFF 8, 20 and 8.
TiffIfd read_tiff_ifd(const ByteSource& source, const TiffHeader& header, uint64_t start) {
    const uint64_t size = source.size();
    const uint64_t count_width = header.big_tiff ? 8 : 2;
    const uint64_t entry_width = header.big_tiff ? 20 : 12;
    const uint64_t next_width = header.big_tiff ? 8 : 4;
    // This also ensures that `size - start` below cannot wrap and that the first read brings at
    // least the whole count.
    if (!inside(start, count_width, size)) {
        throw_tiff_format_error(source, "TIFF image directory is truncated");
    }
    // One read brings a directory of the usual few dozen entries whole, with the next offset: a
    // remote source pays per request.
    std::vector<uint8_t> bytes(std::min(size - start, kDirectoryReadBytes));
    source.read(start, bytes.size(), bytes.data());
    const uint64_t count = header.big_tiff ? load<8>(bytes.data(), header.big_endian)
                                           : load<2>(bytes.data(), header.big_endian);
    // Divided rather than multiplied: a BigTIFF count may be any 64-bit number.
    if (count > (size - start - count_width) / entry_width) {
        throw_tiff_format_error(source, "TIFF image directory of " + std::to_string(count) +
                                            " entries reaches past the end of the file");
    }
    // Cannot overflow, as the check above keeps the entries within the source.
    const uint64_t entries_end = count_width + count * entry_width;
    // A source may end right after the entries. That is accepted, and `next` is then not set from
    // the file.
    const bool has_next = inside(start + entries_end, next_width, size);
    const uint64_t wanted = entries_end + (has_next ? next_width : 0);
    // Only the rest is fetched: 300 classic entries need 2 + 3600 + 4 = 3606 bytes, so after the
    // first 2448 a second read brings 1158.
    if (wanted > bytes.size()) {
        const uint64_t read = bytes.size();
        bytes.resize(wanted);
        source.read(start + read, wanted - read, bytes.data() + read);
    }

    TiffIfd ifd;
    if (has_next) {
        const uint8_t* stored = bytes.data() + entries_end;
        ifd.next = header.big_tiff ? load<8>(stored, header.big_endian)
                                   : load<4>(stored, header.big_endian);
    }
    ifd.entries.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        // An entry is laid out as tag, type, count and value field; the count and the value field
        // are 4 bytes each in a classic file and 8 in a BigTIFF.
        const uint8_t* stored = bytes.data() + count_width + i * entry_width;
        TiffEntry& entry = ifd.entries[i];
        entry.tag = static_cast<uint16_t>(load<2>(stored, header.big_endian));
        entry.type = static_cast<uint16_t>(load<2>(stored + 2, header.big_endian));
        if (header.big_tiff) {
            entry.count = load<8>(stored + 4, header.big_endian);
            // Copied in file order, because how to decode the field depends on the type and count.
            std::copy_n(stored + 12, 8, entry.value.begin());
        } else {
            entry.count = load<4>(stored + 4, header.big_endian);
            std::copy_n(stored + 8, 4, entry.value.begin());
        }
    }
    return ifd;
}

// Returns the first `count` values widened to 64 bits, or all of them when the entry has fewer, so
// callers that need a certain number must check `entry.count`.
std::vector<uint64_t> read_tiff_values(const ByteSource& source, const TiffHeader& header,
                                       const TiffEntry& entry, uint64_t count,
                                       const std::string& tag_name) {
    const size_t width = unsigned_type_width(entry.type);
    if (width == 0) {
        throw_tiff_format_error(source, "TIFF tag " + tag_name + " has field type " +
                                            std::to_string(entry.type) +
                                            ", not an unsigned integer type");
    }
    const uint64_t size = source.size();
    const uint64_t inline_width = header.big_tiff ? 8 : 4;
    // Divided rather than multiplied, so that no count overflows the byte count. Values that fit
    // inline fit in the source too: it is longer than its header.
    if (entry.count > size / width) {
        throw_tiff_format_error(source, "TIFF tag " + tag_name + " has " +
                                            std::to_string(entry.count) +
                                            " values, more than the file holds");
    }
    count = std::min(count, entry.count);
    std::vector<uint64_t> values(count);
    // Cannot overflow, since the count is at most `size / width`.
    const uint64_t stored_bytes = entry.count * width;
    const uint8_t* bytes = entry.value.data();
    std::vector<uint8_t> read_bytes;
    // The size of all stored values decides, not of those asked for. In a classic file two SHORTs
    // take 4 bytes and sit in the field itself; three take 6, so the field holds an offset even if
    // only one is wanted.
    if (stored_bytes > inline_width) {
        const uint64_t offset = header.big_tiff ? load<8>(entry.value.data(), header.big_endian)
                                                : load<4>(entry.value.data(), header.big_endian);
        // The whole array must lie inside the source, although only its front may be read.
        if (!inside(offset, stored_bytes, size)) {
            throw_tiff_format_error(source, "TIFF tag " + tag_name + " values at offset " +
                                                std::to_string(offset) +
                                                " reach past the end of the file");
        }
        // Just the wanted values are read: one LONG of a table of 1000 costs 4 bytes.
        read_bytes.resize(count * width);
        source.read(offset, read_bytes.size(), read_bytes.data());
        bytes = read_bytes.data();
    }
    // Inline values start at the field's first byte in either byte order, so both cases load from
    // the front of `bytes`.
    switch (width) {
        case 1:
            load_all<1>(bytes, header.big_endian, values);
            break;
        case 2:
            load_all<2>(bytes, header.big_endian, values);
            break;
        case 4:
            load_all<4>(bytes, header.big_endian, values);
            break;
        default:
            load_all<8>(bytes, header.big_endian, values);
            break;
    }
    return values;
}

}  // namespace gridmill::source
