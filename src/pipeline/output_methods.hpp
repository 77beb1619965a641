#pragma once
// The output methods that run an execution to completion: a GeoTIFF on disk or in S3, or all
// pixels in memory. Each inspects the source once and compiles once; every size comes from that
// plan.

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/chain.hpp"
#include "pipeline/output/raster_result.hpp"
#include "pipeline/run_options.hpp"
#include "pipeline/save_options.hpp"

namespace gridmill::pipeline {

// Runs the chain into a GeoTIFF at `path`, laid out and encoded as `save` says. The options and
// the chain are checked before anything is written; the file is written beside `path` and renamed
// over it only on success, so a failure (or an interrupt) leaves an existing file untouched and no
// partial file behind.
void save_local(const Chain& chain, const std::string& path, const RunOptions& options,
                const SaveOptions& save = {});

// Runs the chain into a temporary GeoTIFF as save_local does (so outputs larger than memory
// work), then uploads it to `destination`, "s3://bucket/key" or "/vsis3/bucket/key", with our own
// S3 client (upload_to_s3: one PUT up to GRIDMILL_S3_PART_SIZE, else a multipart upload, aborted
// on failure or interrupt). The key is stored exactly as given. The temporary file is removed in
// every case. Throws "Invalid S3 path: <destination>" before anything runs when the path names no
// object, and S3Error "S3 upload failed: <destination>: ..." when the upload fails.
void save_s3(const Chain& chain, const std::string& destination, const RunOptions& options,
             const SaveOptions& save = {});

// Throws the "MemoryError: raster requires ..." error when required_bytes > available_bytes.
void check_fits_in_memory(uint64_t required_bytes, uint64_t available_bytes);

// Runs the chain into memory, after checking that the output fits in 0.75 of the memory
// available now. With options.rows, the result holds just those rows.
std::shared_ptr<RasterResult> to_memory(const Chain& chain, const RunOptions& options);

}  // namespace gridmill::pipeline
