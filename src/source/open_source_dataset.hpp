#pragma once
// A worker's own dataset of the source, checked against what the execution inspected.

#include <string>

#include "source/gdal_errors.hpp"
#include "source/source_info.hpp"

namespace gridmill::source {

// Opens `path` read-only. Throws "Open failed: <name>" when GDAL cannot open it, and
// "Source changed during execution: <name>" when what it opened is not the inspected source: a
// different size, band count or sample type, or (for a local file) another file than the one
// inspected. `name` is what messages call the source (GDAL may open a virtual file for it).
DatasetPtr open_source_dataset(const std::string& path, const SourceInfo& inspected,
                               const std::string& name);

}  // namespace gridmill::source
