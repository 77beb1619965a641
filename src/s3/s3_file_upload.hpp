#pragma once
// A finished local file copied to an S3 object with the upload functions of s3_upload.hpp.

#include <string>

#include "s3/s3_upload.hpp"

namespace gridmill::s3 {

// Uploads `local_file` to the target: one PUT when it holds at most the settings' part size,
// otherwise a multipart upload of parts of upload_part_bytes, a few at a time from threads of its
// own (each holding one part in memory) while the calling thread waits and asks
// source::read_cancelled() every 100 ms. Whatever stops a multipart upload (a failed request, an
// unreadable file, the execution stopping: source::ReadCancelled) stops its other parts and aborts
// it before the error is rethrown, so no parts are left held.
// Errors are those of s3_upload.hpp, and std::runtime_error "S3 upload failed: <destination>:
// cannot read <local_file>" for the file.
void upload_s3_file(const std::string& local_file, const S3UploadTarget& target);

}  // namespace gridmill::s3
