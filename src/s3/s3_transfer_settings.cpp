#include "s3/s3_transfer_settings.hpp"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace gridmill::s3 {

namespace {

long read_seconds(const Environment& environment, std::string_view variable, long fallback) {
    const std::string text = environment(variable);
    if (text.empty()) {
        return fallback;
    }
    long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1) {
        throw std::runtime_error("Invalid " + std::string(variable) + ": " + text);
    }
    return seconds;
}

}  // namespace

S3TransferSettings read_s3_transfer_settings(const Environment& environment) {
    S3TransferSettings settings;
    settings.connect_timeout_seconds =
        read_seconds(environment, "GRIDMILL_S3_CONNECT_TIMEOUT", settings.connect_timeout_seconds);
    settings.low_speed_time_seconds =
        read_seconds(environment, "GRIDMILL_S3_LOW_SPEED_TIME", settings.low_speed_time_seconds);
    settings.ca_bundle = environment("AWS_CA_BUNDLE");
    return settings;
}

}  // namespace gridmill::s3
