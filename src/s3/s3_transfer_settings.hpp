#pragma once
// Timeouts and trusted certificates of S3 transfers, from the environment.

#include <string>

#include "s3/environment.hpp"

namespace gridmill::s3 {

// How S3 transfers guard against stalled servers and which certificates they trust, read once when
// a source is opened.
struct S3TransferSettings {
    long connect_timeout_seconds = 10;
    // A transfer slower than 1 KiB/s for this long is abandoned (and retried).
    long low_speed_time_seconds = 30;
    std::string ca_bundle;  // AWS_CA_BUNDLE: a PEM file; empty means the system's trust store
};

// Reads GRIDMILL_S3_CONNECT_TIMEOUT and GRIDMILL_S3_LOW_SPEED_TIME (whole seconds, at least 1;
// unset keeps the default) and AWS_CA_BUNDLE. Throws std::runtime_error "Invalid <variable>:
// <value>" for anything but a positive whole number.
S3TransferSettings read_s3_transfer_settings(const Environment& environment);

}  // namespace gridmill::s3
