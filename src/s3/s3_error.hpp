#pragma once
// A failed S3 read or upload, with the server's HTTP status when one decided it: gridmill.S3Error
// in Python, a GridmillError.

#include <stdexcept>
#include <string>

namespace gridmill::s3 {

struct S3Error : std::runtime_error {
    // status: the HTTP status of the failed response; 0 when none decided (a network failure).
    S3Error(const std::string& message, long http_status = 0)
        : std::runtime_error(message), status(http_status) {}
    long status = 0;
};

}  // namespace gridmill::s3
