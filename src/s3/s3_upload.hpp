#pragma once
// Writing an S3 object: one PUT, or a multipart upload fed part by part. The records are plain and
// read-only once made, so parts of one upload may go up from several threads, each on its own
// session, while later parts are still being produced.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "s3/curl_session.hpp"
#include "s3/s3_location.hpp"
#include "s3/s3_transfer_settings.hpp"

namespace gridmill::s3 {

// S3's limits on the parts of one upload (the last part may be smaller than the least).
inline constexpr uint64_t s3_max_part_count = 10000;
inline constexpr uint64_t s3_min_part_bytes = uint64_t(5) << 20;

// Where an object goes: `destination` as the caller gave it (for messages), its location and the
// transfer settings of the upload.
struct S3UploadTarget {
    std::string destination;
    S3Location location;
    S3TransferSettings settings;
};

// A multipart upload the service has begun; its parts are invisible until it is completed.
struct MultipartUpload {
    S3UploadTarget target;
    std::string upload_id;
};

// A part the service holds: its number (1 to 10 000) and the ETag that completing it names.
struct UploadedPart {
    uint32_t number = 0;
    std::string etag;
};

// Every function below sends its requests as send_s3_object_request does, on `session` (which
// belongs to the calling thread), and throws S3Error "S3 upload failed: <destination>: HTTP
// <status> <code>" (or libcurl's text), or source::ReadCancelled when the execution stops.

// Stores `bytes` as the whole object with one PUT.
void put_s3_object(CurlSession& session, const S3UploadTarget& target,
                   std::span<const uint8_t> bytes);

// CreateMultipartUpload. Throws the upload error with "HTTP 200 without an UploadId" when the
// answer names none.
MultipartUpload begin_multipart_upload(CurlSession& session, const S3UploadTarget& target);

// UploadPart of `bytes` as part `number`; returns the part to name when completing. Every part but
// the last must hold at least s3_min_part_bytes.
UploadedPart upload_part(CurlSession& session, const MultipartUpload& upload, uint32_t number,
                         std::span<const uint8_t> bytes);

// CompleteMultipartUpload of `parts` (in any order: they are listed by number): the object
// appears.
void complete_multipart_upload(CurlSession& session, const MultipartUpload& upload,
                               std::vector<UploadedPart> parts);

// AbortMultipartUpload: the service drops the parts it holds. Runs even when the execution has
// stopped (that is when it is needed); its own failure throws as the others do.
void abort_multipart_upload(CurlSession& session, const MultipartUpload& upload);

// The part size of an object of `object_bytes`: `preferred`, or more when the object would need
// more than s3_max_part_count parts (then the least whole number of MiB that keeps it within).
uint64_t upload_part_bytes(uint64_t object_bytes, uint64_t preferred);

}  // namespace gridmill::s3
