#pragma once
// The Cloud-Optimized GeoTIFF layout, assembled from levels whose tiles were staged as they were
// encoded: the header, GDAL's structural metadata, the directories of the full resolution and of
// every overview level, then the tiles, the smallest level first and row-major within a level,
// each with its size before it and its last 4 bytes repeated after it.

#include <string>
#include <vector>

#include "pipeline/output/tiff_writer.hpp"

namespace gridmill::pipeline {

// Writes the file at `write_path` from `levels` (the full resolution first, each staged but not
// finished), with `georeferencing` in the full resolution's directory. Throws "Write failed:
// <path>: ..." (the caller's `path`).
void write_cog(const std::string& write_path, const std::string& path,
               std::vector<TiffWriter*> levels, const std::vector<TiffTag>& georeferencing);

}  // namespace gridmill::pipeline
