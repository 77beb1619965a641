#pragma once
// How an execution reaches its source. GDAL opens `gdal_path`: the path as given, or for an S3
// object our own virtual file over the object's bytes, so that headers, GDAL's reads and the
// direct block input all use one client and one version of the object.

#include <memory>
#include <string>

#include "source/byte_source.hpp"
#include "source/byte_source_vsi.hpp"

namespace gridmill::pipeline {

struct SourceAccess {
    std::string path;                                 // as the user gave it: what messages name
    std::string gdal_path;                            // what GDAL opens
    std::shared_ptr<const source::ByteSource> bytes;  // an S3 object's bytes; null otherwise
    std::string object_version;                       // an S3 object's ETag
    std::unique_ptr<source::VsiRegistration> registration;
};

// Opens the source for one execution: nothing to do for a local or GDAL path; for an S3 location
// (s3:// or /vsis3/) one request learns the object's size and version and brings its header.
// Throws "Invalid S3 path: <path>" and the reader's "S3 read failed: ..." errors.
std::shared_ptr<const SourceAccess> open_source_access(const std::string& path);

}  // namespace gridmill::pipeline
