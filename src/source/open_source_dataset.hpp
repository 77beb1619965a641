#pragma once
// A worker's own dataset of the source, checked against what the execution inspected.

#include <cstdint>
#include <string>

#include "source/gdal_errors.hpp"
#include "source/source_info.hpp"

namespace gridmill::source {

// Opens `path` read-only through GDAL, or its overview level `overview_level` (0 = the first) as a
// raster of its own when that is not -1; null when GDAL cannot.
DatasetPtr open_gdal_raster(const std::string& path, int32_t overview_level);

// Opens `path` read-only, at the inspected overview level. Throws "Open failed: <name>" when GDAL
// cannot open it, and "Source changed during execution: <name>" when what it opened is not the
// inspected source: a different size, band count or sample type, or (for a local file) another file
// than the one inspected. `name` is what messages call the source (GDAL may open a virtual file for
// it).
DatasetPtr open_source_dataset(const std::string& path, const SourceInfo& inspected,
                               const std::string& name);

}  // namespace gridmill::source
