#pragma once
// How the block requests of one fetch become fewer, larger ranged GETs of an S3 object.

#include <cstdint>
#include <span>
#include <vector>

#include "source/byte_source.hpp"

namespace gridmill::s3 {

// One byte range fetched with one request, serving every request listed in `members`.
struct RangeGroup {
    uint64_t start = 0;  // first byte
    uint64_t end = 0;    // one past the last byte
    std::vector<size_t> members;
};

// Neighbouring blocks cost one request: the bytes between them are cheaper than another round trip.
inline constexpr uint64_t range_merge_gap = 64 * 1024;
// A larger range would serialise a strip behind one transfer.
inline constexpr uint64_t range_merge_cap = 16 * 1024 * 1024;

// Groups requests by offset: a request joins the previous group when it starts at most `gap`
// bytes after the group's end and the grown group stays within `cap` bytes; otherwise it opens a
// group of its own (which may exceed `cap` when the request alone does). Overlapping and
// duplicate requests share a group. Empty requests belong to no group. Groups come in offset order.
std::vector<RangeGroup> group_byte_ranges(std::span<const source::BlockRequest> requests,
                                          uint64_t gap = range_merge_gap,
                                          uint64_t cap = range_merge_cap);

}  // namespace gridmill::s3
