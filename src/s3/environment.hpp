#pragma once
// How the S3 client reads environment variables: through a function, so tests can supply their
// own environment.

#include <functional>
#include <string>
#include <string_view>

namespace gridmill::s3 {

// Reads one environment variable by name. An unset variable and an empty one both read as "": an
// empty value names nothing, so it never overrides a later source or a default.
using Environment = std::function<std::string(std::string_view name)>;

// The environment of this process, read at each lookup.
Environment process_environment();

}  // namespace gridmill::s3
