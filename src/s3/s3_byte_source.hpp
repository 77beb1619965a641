#pragma once
// An S3 object as a byte source: one opening read learns its version and brings its header,
// then ranged GETs of that version bring the blocks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "s3/s3_location.hpp"
#include "s3/s3_transfer_settings.hpp"
#include "source/byte_source.hpp"

namespace gridmill::s3 {

// What one look at an object tells: the version every later read must see, and its first bytes.
struct S3ObjectHead {
    uint64_t size = 0;
    std::string etag;  // "" when the service gives none; reads then carry no If-Match
    std::vector<uint8_t> bytes;
};

// Reads the first `count` bytes of the object (fewer when it is shorter) with one ranged GET,
// learning its size and ETag on the way, so a source is opened with one round trip that also
// brings the file's header. Retries and throws as get_s3_ranges does.
S3ObjectHead read_s3_object_head(const std::string& path, const S3Location& location,
                                 const S3TransferSettings& settings, uint64_t count);

// The bytes of the object version `head` describes, read with ranged GETs carrying If-Match.
// Each calling thread keeps its own connections for the source's lifetime; `fetch` merges
// neighbouring requests (byte_range_groups.hpp) and runs a few transfers at a time. Errors are
// those of get_s3_ranges; a range past the object's end throws "S3 read failed: ... past the end
// of the object" without a request.
std::shared_ptr<const source::ByteSource> open_s3_byte_source(const std::string& path,
                                                              const S3Location& location,
                                                              const S3TransferSettings& settings,
                                                              const S3ObjectHead& head);

}  // namespace gridmill::s3
