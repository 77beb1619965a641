/*
 * Reads the transfer settings through the given environment lookup, with the struct's own defaults
 * as fallbacks and an exception for a number that is malformed or out of range.
 */
#include "s3/s3_transfer_settings.hpp"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace gridmill::s3 {

namespace {

long read_whole_number(const Environment& environment, std::string_view variable, long fallback,
                       long least, long most) {
    const std::string text = environment(variable);
    // An empty value counts as unset.
    if (text.empty()) {
        return fallback;
    }
    long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must fill the whole text, so "10s" and "1.5" are refused instead of being read as
    // 10 and 1.
    if (error != std::errc() || end != text.data() + text.size() || number < least ||
        number > most) {
        throw std::runtime_error("Invalid " + std::string(variable) + ": " + text);
    }
    return number;
}

long read_seconds(const Environment& environment, std::string_view variable, long fallback) {
    return read_whole_number(environment, variable, fallback, 1, std::numeric_limits<long>::max());
}

}  // namespace

S3TransferSettings read_s3_transfer_settings(const Environment& environment) {
    S3TransferSettings settings;
    settings.connect_timeout_seconds =
        read_seconds(environment, "GRIDMILL_S3_CONNECT_TIMEOUT", settings.connect_timeout_seconds);
    settings.low_speed_time_seconds =
        read_seconds(environment, "GRIDMILL_S3_LOW_SPEED_TIME", settings.low_speed_time_seconds);
    settings.ca_bundle = environment("AWS_CA_BUNDLE");
    // The variable counts MiB and the field bytes: the default shifts down to 16, and 5120 shifts
    // up to 5 GiB, which needs the 64-bit cast before the shift.
    const long part_mib = read_whole_number(environment, "GRIDMILL_S3_PART_SIZE",
                                            long(settings.part_size_bytes >> 20), 5, 5120);
    settings.part_size_bytes = uint64_t(part_mib) << 20;
    return settings;
}

}  // namespace gridmill::s3
