#include "pipeline/output/lzw_encoder.hpp"

#include <array>
#include <memory>

namespace gridmill::pipeline {
namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstFree = 258;
// The table is reset one code before it is full, so that no decoder ever needs a 13-bit code.
constexpr uint32_t kResetAt = 4094;
constexpr int kMinWidth = 9;

// Codes packed most significant bit first.
struct CodeWriter {
    std::vector<uint8_t>& out;
    uint64_t buffer = 0;
    int held = 0;

    void put(uint32_t code, int width) {
        buffer = (buffer << width) | code;
        held += width;
        while (held >= 8) {
            held -= 8;
            out.push_back(uint8_t(buffer >> held));
        }
    }
    void flush() {
        if (held > 0) {
            out.push_back(uint8_t(buffer << (8 - held)));
            held = 0;
        }
    }
};

// The table of strings seen, as (prefix code, next byte) -> code, in an open-addressing hash.
class StringTable {
  public:
    void clear() { keys_.fill(kEmpty); }
    // The code of prefix + byte, or 0 when the table does not hold it (0 is never such a code).
    uint32_t find(uint32_t prefix, uint8_t byte) const {
        const uint32_t key = (prefix << 8) | byte;
        for (uint32_t slot = hash(key);; slot = (slot + 1) & kMask) {
            if (keys_[slot] == key) {
                return codes_[slot];
            }
            if (keys_[slot] == kEmpty) {
                return 0;
            }
        }
    }
    void add(uint32_t prefix, uint8_t byte, uint32_t code) {
        const uint32_t key = (prefix << 8) | byte;
        uint32_t slot = hash(key);
        while (keys_[slot] != kEmpty) {
            slot = (slot + 1) & kMask;
        }
        keys_[slot] = key;
        codes_[slot] = uint16_t(code);
    }

  private:
    static constexpr uint32_t kSlots = 1u << 13;  // twice the codes, so probes stay short
    static constexpr uint32_t kMask = kSlots - 1;
    static constexpr uint32_t kEmpty = 0xffffffffu;
    static uint32_t hash(uint32_t key) { return (key * 2654435761u) >> (32 - 13); }

    std::array<uint32_t, kSlots> keys_{};
    std::array<uint16_t, kSlots> codes_{};
};

}  // namespace

std::vector<uint8_t> lzw_encode(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve(bytes.size() / 2 + 16);
    CodeWriter writer{out};
    auto table = std::make_unique<StringTable>();
    table->clear();
    int width = kMinWidth;
    uint32_t next_free = kFirstFree;
    writer.put(kClear, width);
    if (bytes.empty()) {
        writer.put(kEndOfInformation, width);
        writer.flush();
        return out;
    }
    // After each code written the table grows by one string, and the width with it: the
    // decoder, a code behind, widens when its table reaches one below a power of two.
    const auto grow = [&] {
        ++next_free;
        if (next_free == kResetAt) {
            writer.put(kClear, width);
            table->clear();
            next_free = kFirstFree;
            width = kMinWidth;
        } else if (next_free > (1u << width) - 1) {
            ++width;
        }
    };
    uint32_t current = bytes[0];
    for (size_t i = 1; i < bytes.size(); ++i) {
        const uint8_t byte = bytes[i];
        if (const uint32_t code = table->find(current, byte)) {
            current = code;
            continue;
        }
        writer.put(current, width);
        table->add(current, byte, next_free);
        grow();
        current = byte;
    }
    writer.put(current, width);
    grow();
    writer.put(kEndOfInformation, width);
    writer.flush();
    return out;
}

}  // namespace gridmill::pipeline
