#pragma once

#include <string>

namespace gridmill::s3 {

// True for "s3://" URIs and GDAL "/vsis3/" paths: sources whose blocks are fetched directly.
bool is_s3_location(const std::string& path);

}  // namespace gridmill::s3
