#pragma once
// Writes TIFF and BigTIFF files byte by byte from a list of directory entries, in either byte
// order, with every stored form a writer may choose (field types, values inline or at an offset)
// and, for malformed files, stored counts, value fields and directory fields the values do not
// justify.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tiff_test {

enum FieldType : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kLong8 = 16 };

struct StoredEntry {
    StoredEntry(uint16_t tag, uint16_t type, std::vector<uint64_t> values)
        : tag(tag), type(type), values(std::move(values)) {}

    uint16_t tag = 0;
    uint16_t type = kShort;
    std::vector<uint64_t> values;
    std::optional<uint64_t> count;        // stored instead of values.size()
    std::optional<uint64_t> value_field;  // stored instead of the inline values or their offset
};

struct StoredTiff {
    bool big_endian = false;
    bool big_tiff = false;
    std::vector<uint8_t> payload;  // stored right after the header, at payload_offset()
    std::vector<StoredEntry> entries;
    std::optional<uint64_t> directory_offset;  // stored instead of the directory's offset
    std::optional<uint64_t> entry_count;       // stored instead of entries.size()
};

// The first entry of `tag`, which must be there.
inline StoredEntry& entry(StoredTiff& tiff, uint16_t tag) {
    return *std::find_if(tiff.entries.begin(), tiff.entries.end(),
                         [tag](const StoredEntry& e) { return e.tag == tag; });
}

inline uint64_t payload_offset(bool big_tiff) {
    return big_tiff ? 16 : 8;
}

inline uint64_t field_width(uint16_t type) {
    switch (type) {
        case kByte:
        case kAscii:
            return 1;
        case kShort:
            return 2;
        case kLong:
            return 4;
        case kLong8:
            return 8;
        default:
            throw std::invalid_argument("field type without a width");
    }
}

// Stores `value` in `width` bytes at `at` in the file's byte order.
inline void put(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value, uint64_t width,
                bool big_endian) {
    if (bytes.size() < at + width) {
        bytes.resize(at + width);
    }
    for (uint64_t i = 0; i < width; ++i) {
        const uint64_t shift = 8 * (big_endian ? width - 1 - i : i);
        bytes[at + i] = static_cast<uint8_t>(value >> shift);
    }
}

// Header, payload, the directory at the next even offset, then the values that do not fit inline.
// Entries are stored in ascending tag order, as readers expect; repeated tags keep their order.
inline std::vector<uint8_t> write_tiff(StoredTiff tiff) {
    std::stable_sort(tiff.entries.begin(), tiff.entries.end(),
                     [](const StoredEntry& a, const StoredEntry& b) { return a.tag < b.tag; });
    const bool be = tiff.big_endian;
    const uint64_t offset_width = tiff.big_tiff ? 8 : 4;
    const uint64_t count_width = tiff.big_tiff ? 8 : 2;
    const uint64_t entry_width = tiff.big_tiff ? 20 : 12;
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(be ? 'M' : 'I'),
                                  static_cast<uint8_t>(be ? 'M' : 'I')};
    put(bytes, 2, tiff.big_tiff ? 43 : 42, 2, be);
    if (tiff.big_tiff) {
        put(bytes, 4, 8, 2, be);
        put(bytes, 6, 0, 2, be);
    }
    bytes.resize(payload_offset(tiff.big_tiff));
    bytes.insert(bytes.end(), tiff.payload.begin(), tiff.payload.end());
    bytes.resize((bytes.size() + 1) / 2 * 2);

    const uint64_t directory = bytes.size();
    put(bytes, tiff.big_tiff ? 8 : 4, tiff.directory_offset.value_or(directory), offset_width, be);
    put(bytes, directory, tiff.entry_count.value_or(tiff.entries.size()), count_width, be);
    uint64_t values_at = directory + count_width + tiff.entries.size() * entry_width + offset_width;
    put(bytes, values_at - offset_width, 0, offset_width, be);  // no further directory
    for (size_t i = 0; i < tiff.entries.size(); ++i) {
        const StoredEntry& entry = tiff.entries[i];
        const uint64_t at = directory + count_width + i * entry_width;
        const uint64_t width = field_width(entry.type);
        put(bytes, at, entry.tag, 2, be);
        put(bytes, at + 2, entry.type, 2, be);
        put(bytes, at + 4, entry.count.value_or(entry.values.size()), offset_width, be);
        const uint64_t field = at + 4 + offset_width;
        put(bytes, field, 0, offset_width, be);
        uint64_t store_at = field;
        if (entry.values.size() * width > offset_width) {
            store_at = values_at;
            put(bytes, field, values_at, offset_width, be);
            values_at += entry.values.size() * width;
        }
        for (size_t v = 0; v < entry.values.size(); ++v) {
            put(bytes, store_at + v * width, entry.values[v], width, be);
        }
        if (entry.value_field) {
            put(bytes, field, *entry.value_field, offset_width, be);
        }
    }
    return bytes;
}

}  // namespace tiff_test
