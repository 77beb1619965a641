#pragma once
// A byte source that keeps what small reads brought: every GDAL open of one remote source parses
// the same header and directory bytes, which then cost one request instead of one per open.

#include <cstdint>
#include <memory>

#include "source/byte_source.hpp"

namespace gridmill::source {

// `bytes` with each read of at most `max_read` bytes kept, `capacity` bytes in all (the oldest
// forgotten first), and reads that lie within a kept one served from it. Fetches go to `bytes`.
std::shared_ptr<const ByteSource> with_remembered_reads(std::shared_ptr<const ByteSource> bytes,
                                                        uint64_t max_read, uint64_t capacity);

}  // namespace gridmill::source
