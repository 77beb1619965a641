#pragma once
// Timeouts, trusted certificates and upload part size of S3 transfers, from the environment.

#include <cstdint>
#include <string>

#include "s3/environment.hpp"

namespace gridmill::s3 {

// How S3 transfers guard against stalled servers, which certificates they trust and how large the
// pieces of an upload are, read once when a source is opened or an upload begins.
struct S3TransferSettings {
    long connect_timeout_seconds = 10;
    // A transfer slower than 1 KiB/s for this long is abandoned (and retried).
    long low_speed_time_seconds = 30;
    std::string ca_bundle;  // AWS_CA_BUNDLE: a PEM file; empty means the system's trust store
    // Objects up to this size go up in one PUT, larger ones in parts of (at least) this size.
    uint64_t part_size_bytes = uint64_t(16) << 20;
};

// Reads GRIDMILL_S3_CONNECT_TIMEOUT and GRIDMILL_S3_LOW_SPEED_TIME (whole seconds, at least 1),
// GRIDMILL_S3_PART_SIZE (whole MiB, 5 to 5120: S3's smallest and largest part) and
// AWS_CA_BUNDLE; unset keeps the default. Throws std::runtime_error "Invalid <variable>: <value>"
// for anything but a whole number in range.
S3TransferSettings read_s3_transfer_settings(const Environment& environment);

}  // namespace gridmill::s3
