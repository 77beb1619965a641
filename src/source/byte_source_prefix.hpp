#pragma once
// A byte source whose first bytes are already in memory (the opening read of a remote object
// brings them): reads that lie within them cost no request.

#include <memory>
#include <vector>

#include "source/byte_source.hpp"

namespace gridmill::source {

// `bytes` with reads and fetches inside [0, prefix.size()) served from `prefix`, which must be
// the source's first bytes.
std::shared_ptr<const ByteSource> with_known_prefix(std::shared_ptr<const ByteSource> bytes,
                                                    std::vector<uint8_t> prefix);

}  // namespace gridmill::source
