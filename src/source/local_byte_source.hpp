#pragma once
// The bytes of a local file, read through one descriptor with positional reads: a file renamed
// over or rewritten while an execution runs cannot mix its bytes with the inspected file's.

#include <memory>
#include <string>

#include "source/byte_source.hpp"
#include "source/file_identity.hpp"

namespace gridmill::source {

// Opens `path` and checks that the descriptor names the file `expected` describes. Throws
// "Open failed: <path>: <reason>" when the file cannot be opened and "Source changed during
// execution: <path>" when it is another file now.
std::shared_ptr<const ByteSource> open_local_byte_source(const std::string& path,
                                                         const FileIdentity& expected);

}  // namespace gridmill::source
