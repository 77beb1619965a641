/*
 * The default fetch: one read per request, in order, each into the request's own buffer.
 */
#include "source/byte_source.hpp"

namespace gridmill::source {

void ByteSource::fetch(std::span<BlockRequest> requests) const {
    for (BlockRequest& request : requests) {
        // BlockRequest::bytes() prefers `shared`, so a leftover range would hide the new data.
        request.shared.reset();
        request.data.resize(request.size);
        read(request.offset, request.size, request.data.data());
    }
}

}  // namespace gridmill::source
