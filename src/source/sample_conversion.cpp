/*
 * Turns a block of stored samples into float32. The sample kind and bit width pick one
 * instantiation of a single loop template, except for float32, whose bytes are copied as they are.
 * The length of `out` sets how many samples are read; the length of `bytes` is not looked at.
 */
#include "source/sample_conversion.hpp"

#include <cstring>

namespace gridmill::source {

namespace {

// memcpy loads: the bytes may sit at any address (an uncompressed block straight from its
// source), and compilers turn them into plain vector loads.
template <typename Sample>
void convert(const uint8_t* bytes, std::span<float> out) {
    float* values = out.data();
    const size_t count = out.size();
    for (size_t i = 0; i < count; ++i) {
        Sample sample;
        std::memcpy(&sample, bytes + i * sizeof(Sample), sizeof(Sample));
        // Above 24 significant bits an integer may be rounded: 16777217 becomes 16777216.
        values[i] = static_cast<float>(sample);
    }
}

}  // namespace

void convert_samples(std::span<const uint8_t> bytes, SampleKind kind, int32_t bits_per_sample,
                     std::span<float> out) {
    const uint8_t* data = bytes.data();
    switch (kind) {
        case SampleKind::unsigned_integer:
            switch (bits_per_sample) {
                case 8:
                    return convert<uint8_t>(data, out);
                case 16:
                    return convert<uint16_t>(data, out);
                case 32:
                    return convert<uint32_t>(data, out);
                // Every width other than 8, 16 and 32 lands here and is read as 8 bytes per
                // sample, so the caller must pass only widths that are stored that way.
                default:
                    return convert<uint64_t>(data, out);
            }
        case SampleKind::signed_integer:
            switch (bits_per_sample) {
                case 8:
                    return convert<int8_t>(data, out);
                case 16:
                    return convert<int16_t>(data, out);
                case 32:
                    return convert<int32_t>(data, out);
                default:
                    return convert<int64_t>(data, out);
            }
        case SampleKind::floating_point:
            if (bits_per_sample == 32) {
                // A byte copy needs no alignment of `data` and leaves each bit pattern as stored.
                std::memcpy(out.data(), data, out.size() * sizeof(float));
                return;
            }
            return convert<double>(data, out);
    }
}

}  // namespace gridmill::source
