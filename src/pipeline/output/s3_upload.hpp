#pragma once
// Copies a finished local file to an S3 object with our own S3 client, interruptible by the
// caller.

#include <functional>
#include <string>

#include "s3/s3_upload.hpp"

namespace gridmill::pipeline {

// Uploads `local_file` to the target (s3::upload_s3_file: one PUT, or a multipart upload that is
// aborted whatever stops it). `check_interrupt`, when set, is called on this thread between waits
// on the network; what it throws (KeyboardInterrupt) stops the upload and is rethrown. Throws
// s3::S3Error "S3 upload failed: <destination>: HTTP <status> <code>" (or libcurl's text).
void upload_to_s3(const std::string& local_file, const s3::S3UploadTarget& target,
                  const std::function<void()>& check_interrupt);

}  // namespace gridmill::pipeline
