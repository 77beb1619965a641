#pragma once
// The output methods that run an execution to completion: a GeoTIFF on disk, or all pixels in
// memory.

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/chain.hpp"
#include "pipeline/raster_result.hpp"
#include "source/gdal_errors.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// Creates the one output layout: a single Float32 band, 512 × 512 DEFLATE tiles with the
// floating-point predictor, BigTIFF, the grid's geotransform and (when set) its CRS.
// Throws "Cannot create output: <path>".
source::DatasetPtr create_output_tiff(const std::string& path, const source::SourceInfo& info);

// Closes the dataset, flushing it; throws "Write failed: <path>: <GDAL's text>" when GDAL reports
// an error while flushing.
void close_output_checked(source::DatasetPtr dataset, const std::string& path);

// Runs the chain into a GeoTIFF at `path`. The chain is compiled before anything is written;
// the file is written beside `path` and renamed over it only on success, so a failure leaves an
// existing file untouched and no partial file behind.
void save_local(const Chain& chain, const std::string& path, bool verbose);

// Throws the "MemoryError: raster requires ..." error when required_bytes > available_bytes.
void check_fits_in_memory(uint64_t required_bytes, uint64_t available_bytes);

// Runs the chain into memory, after checking that the output fits in 0.75 of the memory
// available now.
std::shared_ptr<RasterResult> to_memory(const Chain& chain, bool verbose);

}  // namespace gridmill::pipeline
