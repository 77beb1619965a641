#pragma once
// The stored pieces of a TIFF or BigTIFF file beneath their meaning: the header, the entries of one
// image file directory and the unsigned integer values of an entry. Every offset and size read
// from the file is checked against the source's size before it is used, so that no read and no
// allocation depends on a number the file could make up.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "source/byte_source.hpp"

namespace gridmill::source {

struct TiffHeader {
    bool big_endian = false;
    bool big_tiff = false;
    uint64_t first_directory = 0;  // byte offset of the first image file directory
};

// One directory entry as stored. `value` holds the entry's value field (4 bytes in a classic
// TIFF, 8 in BigTIFF, in the file's byte order): the values themselves when they fit there,
// otherwise the offset of the values.
struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    std::array<uint8_t, 8> value{};
};

// Throws TiffFormatError with `why` followed by the source's path.
[[noreturn]] void throw_tiff_format_error(const ByteSource& source, const std::string& why);

// Reads the byte order mark, the version (42 classic, 43 BigTIFF) and the first directory's
// offset, which must lie inside the source.
TiffHeader read_tiff_header(const ByteSource& source);

// One image file directory: its entries, and the offset of the next directory (0 when it is the
// last, or when the offset is cut short by the end of the source).
struct TiffIfd {
    std::vector<TiffEntry> entries;
    uint64_t next = 0;
};

// Reads every entry of the image file directory at byte `start` with one read of the source.
TiffIfd read_tiff_ifd(const ByteSource& source, const TiffHeader& header, uint64_t start);

// The first `count` values (at most entry.count) of an entry of type BYTE, SHORT, LONG or LONG8,
// widened to 64 bits, read with at most one read of the source. Throws TiffFormatError naming
// `tag_name` when the entry has another type or its values (all entry.count of them) do not lie
// inside the source.
std::vector<uint64_t> read_tiff_values(const ByteSource& source, const TiffHeader& header,
                                       const TiffEntry& entry, uint64_t count,
                                       const std::string& tag_name);

}  // namespace gridmill::source
