#pragma once
// GDAL's /vsis3/ settings that send one upload where our own S3 requests go: the same endpoint,
// addressing, region and credentials, read from the same environment.

#include <string>
#include <utility>
#include <vector>

#include "s3/s3_location.hpp"

namespace gridmill::s3 {

using GdalOption = std::pair<std::string, std::string>;

// "/vsis3/<bucket>/<key>": the GDAL path of the object.
std::string vsis3_path(const S3Location& location);

// The /vsis3/ options for `location`: AWS_S3_ENDPOINT, AWS_HTTPS, AWS_VIRTUAL_HOSTING, AWS_REGION,
// AWS_NO_SIGN_REQUEST and, for signed requests, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and
// AWS_SESSION_TOKEN. Every option GDAL would otherwise look up in its configuration or the
// environment is given, so nothing else decides where the object goes or who writes it.
std::vector<GdalOption> vsis3_options(const S3Location& location);

}  // namespace gridmill::s3
