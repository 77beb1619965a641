#pragma once
// Whether an execution reads its source's blocks itself or through GDAL, and what it needs for the
// former. The environment variable GRIDMILL_INPUT chooses, read at every execution:
//   auto (or unset): directly when the block decoder reads the file's layout, else through GDAL;
//   gdal: always through GDAL;
//   direct: directly, and a layout the decoder cannot read is an error.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/input/source_access.hpp"
#include "source/block_layout.hpp"
#include "source/byte_source.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

struct DirectSource {
    std::shared_ptr<const source::ByteSource> bytes;
    source::BlockLayout blocks;
    source::BlockFormat format;
    // What each band's pixels of a block the file does not store read as: its nodata, else 0.
    std::vector<float> band_fill;
};

// The direct input of the source `inspected` describes, or null when it is read through GDAL.
// Reads the block tables from the source's bytes: an S3 object's, or a local file's opened once
// here. Throws RuntimeError "Direct input cannot decode <what> in <path>" under
// GRIDMILL_INPUT=direct when the decoder cannot read the file, and one naming the allowed values
// when GRIDMILL_INPUT has another value.
std::shared_ptr<const DirectSource> open_direct_source(const SourceAccess& access,
                                                       const source::SourceInfo& inspected);

// What keeps the block decoder from reading the source ("a GDAL virtual file", "JPEG compression",
// ...), or nothing when the direct input reads it; whatever GRIDMILL_INPUT says.
std::optional<std::string> direct_input_obstacle(const SourceAccess& access,
                                                 const source::SourceInfo& inspected);

}  // namespace gridmill::pipeline
