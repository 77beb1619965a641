#include "source/lzw_block.hpp"

#include <array>
#include <string>

#include "source/decode_block.hpp"

namespace gridmill::source {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableSize = 4096;
constexpr int kMinWidth = 9;
constexpr int kMaxWidth = 12;
constexpr uint32_t kNoCode = kTableSize;

// A table string: the string of `prefix` followed by `last`.
struct Entry {
    uint16_t prefix = 0;
    uint16_t length = 0;
    uint8_t first = 0;
    uint8_t last = 0;
};

// Reads codes of a given width, most significant bit first (msb_first) or least.
template <bool msb_first>
class CodeReader {
  public:
    explicit CodeReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // False when fewer than `width` bits are left.
    bool read(int width, uint32_t& code) {
        while (held_ < width && next_ < bytes_.size()) {
            if constexpr (msb_first) {
                buffer_ = (buffer_ << 8) | bytes_[next_];
            } else {
                buffer_ |= static_cast<uint64_t>(bytes_[next_]) << held_;
            }
            ++next_;
            held_ += 8;
        }
        if (held_ < width) {
            return false;
        }
        const uint64_t mask = (uint64_t{1} << width) - 1;
        held_ -= width;
        if constexpr (msb_first) {
            code = static_cast<uint32_t>((buffer_ >> held_) & mask);
        } else {
            code = static_cast<uint32_t>(buffer_ & mask);
            buffer_ >>= width;
        }
        return true;
    }

  private:
    std::span<const uint8_t> bytes_;
    size_t next_ = 0;
    uint64_t buffer_ = 0;
    int held_ = 0;
};

// `early` is 1 where the width grows when the next free code is one below a power of two (new
// style), 0 where it grows when it reaches it (old style).
template <bool msb_first>
void decode(std::span<const uint8_t> stored, std::span<uint8_t> out, uint32_t early) {
    std::array<Entry, kTableSize> table;
    for (uint32_t code = 0; code < 256; ++code) {
        const auto byte = static_cast<uint8_t>(code);
        table[code] = Entry{0, 1, byte, byte};
    }
    CodeReader<msb_first> reader(stored);
    const size_t size = out.size();
    size_t written = 0;
    uint32_t next_free = kFirstFree;
    int width = kMinWidth;
    uint32_t previous = kNoCode;
    uint32_t code = 0;
    while (written < size && reader.read(width, code)) {
        if (code == kClear) {
            next_free = kFirstFree;
            width = kMinWidth;
            previous = kNoCode;
            continue;
        }
        if (code == kEndOfInformation) {
            break;
        }
        if (previous == kNoCode) {
            if (code > 255) {
                throw BlockDecodeError("invalid LZW code " + std::to_string(code) +
                                       " after a Clear code");
            }
            out[written++] = static_cast<uint8_t>(code);
            previous = code;
            continue;
        }
        if (code > next_free) {
            throw BlockDecodeError("invalid LZW code " + std::to_string(code) +
                                   " (next free code " + std::to_string(next_free) + ")");
        }
        if (next_free < kTableSize) {
            // The new string is the previous one plus the first byte of this code's string,
            // which for the code being defined right now is the previous string's first byte.
            const Entry& before = table[previous];
            const uint8_t last = code == next_free ? before.first : table[code].first;
            table[next_free] = Entry{static_cast<uint16_t>(previous),
                                     static_cast<uint16_t>(before.length + 1), before.first, last};
            ++next_free;
            if (next_free + early >= (1u << width) && width < kMaxWidth) {
                ++width;
            }
        }
        // Written back to front, leaving out what lies beyond the block.
        const size_t length = table[code].length;
        uint32_t walk = code;
        for (size_t i = length; i-- > 0;) {
            if (written + i < size) {
                out[written + i] = table[walk].last;
            }
            walk = table[walk].prefix;
        }
        written = std::min(size, written + length);
        previous = code;
    }
    if (written < size) {
        throw BlockDecodeError("LZW stream ends after " + std::to_string(written) + " of " +
                               std::to_string(size) + " bytes");
    }
}

}  // namespace

void decode_lzw_block(std::span<const uint8_t> stored, std::span<uint8_t> out) {
    // A new-style stream starts with a 9-bit Clear code MSB-first: 0x80. LSB-first, Clear puts
    // its one bit into the low bit of the second byte.
    const bool old_style = stored.size() >= 2 && stored[0] == 0x00 && (stored[1] & 0x01) != 0;
    if (old_style) {
        decode<false>(stored, out, 0);
    } else {
        decode<true>(stored, out, 1);
    }
}

}  // namespace gridmill::source
