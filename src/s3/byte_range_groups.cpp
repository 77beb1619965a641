/*
 * Sorts request indices by offset, then sweeps them once, either growing the last group or opening
 * a new one. Members are indices into the caller's span, which keeps its order.
 */
#include "s3/byte_range_groups.hpp"

#include <algorithm>
#include <numeric>

namespace gridmill::s3 {

std::vector<RangeGroup> group_byte_ranges(std::span<const source::BlockRequest> requests,
                                          uint64_t gap, uint64_t cap) {
    std::vector<size_t> order(requests.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return requests[a].offset < requests[b].offset; });
    std::vector<RangeGroup> groups;
    for (const size_t index : order) {
        const source::BlockRequest& request = requests[index];
        if (request.size == 0) {
            continue;
        }
        const uint64_t end = request.offset + request.size;
        if (!groups.empty()) {
            RangeGroup& last = groups.back();
            // A request can lie inside the group, which must not shrink: bytes 20 to 50 leave a
            // group ending at 100 as it is.
            const uint64_t grown_end = std::max(last.end, end);
            // With a gap of 65536 and a group ending at 1000, a request at 66536 can still join
            // and one at 66537 cannot.
            if (request.offset <= last.end + gap && grown_end - last.start <= cap) {
                last.end = grown_end;
                last.members.push_back(index);
                continue;
            }
        }
        groups.push_back({request.offset, end, {index}});
    }
    return groups;
}

}  // namespace gridmill::s3
