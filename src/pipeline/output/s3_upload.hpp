#pragma once
// Copies a finished local file to an S3 object through GDAL's /vsis3/.

#include <string>

#include "s3/s3_location.hpp"

namespace gridmill::pipeline {

// Uploads `local_file` to `location`, which parse_s3_location read from `destination` (as the
// caller gave it, for messages). GDAL is
// configured for that object alone (path-specific options, cleared afterwards) from the same
// environment as our S3 reads, unless GDAL's own AWS configuration is set, which is then used as
// it stands. Throws std::runtime_error "S3 upload failed:
// <destination>: " + GDAL's text when any step of the copy fails, the final one included.
void upload_to_s3(const std::string& local_file, const std::string& destination,
                  const s3::S3Location& location);

}  // namespace gridmill::pipeline
