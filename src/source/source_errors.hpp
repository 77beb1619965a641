#pragma once
// Failures of reading a source that a user can act on, each with its fixed message; gridmill.<name>
// in Python, each a GridmillError.

#include <stdexcept>
#include <string>

namespace gridmill::source {

// The source is no longer the version the execution inspected (rewritten, replaced, removed):
// "Source changed during execution: <path>".
struct SourceChangedError : std::runtime_error {
    explicit SourceChangedError(const std::string& path)
        : std::runtime_error("Source changed during execution: " + path) {}
};

// A stored block could not be decoded: "Corrupt block in <path>: ...".
struct CorruptBlockError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The direct block input was asked for (GRIDMILL_INPUT=direct) and cannot read the file's
// layout: "Direct input cannot decode <what> in <path>".
struct InputNotSupportedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace gridmill::source
