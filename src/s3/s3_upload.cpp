/*
 * Writes an object to S3 with a single PUT or as a multipart upload, with all requests going
 * through one helper that adds the target's location, settings and error prefix. A multipart
 * upload starts by obtaining an upload ID, which the part, completion and abort requests repeat.
 * Each part yields a number and an ETag, and the completion must list them for S3 to assemble the
 * object. No state is kept here between calls: the caller holds the upload and its parts.
 */
#include "s3/s3_upload.hpp"

#include <algorithm>
#include <utility>

#include "s3/s3_error.hpp"
#include "s3/s3_object_request.hpp"
#include "s3/s3_response_fields.hpp"
#include "source/read_cancellation.hpp"

namespace gridmill::s3 {

namespace {

// Outputs are GeoTIFFs; without a type S3 would store binary/octet-stream.
const HttpHeader content_type{"Content-Type", "image/tiff"};

std::string failure_prefix(const S3UploadTarget& target) {
    return "S3 upload failed: " + target.destination + ": ";
}

// A view, not a copy: `text` must outlive its use.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

S3ObjectAnswer send(CurlSession& session, const S3UploadTarget& target,
                    const S3ObjectRequest& request) {
    return send_s3_object_request(session, target.location, target.settings, request,
                                  failure_prefix(target));
}

}  // namespace

void put_s3_object(CurlSession& session, const S3UploadTarget& target,
                   std::span<const uint8_t> bytes) {
    send(session, target, {{"PUT", {}, ""}, {content_type}, bytes});
}

MultipartUpload begin_multipart_upload(CurlSession& session, const S3UploadTarget& target) {
    // The object's type has to be given here, because S3 takes it from this request; the
    // Content-Type of the completion describes its XML document.
    const S3ObjectAnswer answer =
        send(session, target, {{"POST", {{"uploads", ""}}, ""}, {content_type}, {}});
    std::optional<std::string> upload_id = xml_element_text(answer.body, "UploadId");
    // Without an ID no part could be sent and the upload could not be aborted, so a successful
    // status alone is not enough.
    if (!upload_id || upload_id->empty()) {
        throw S3Error(failure_prefix(target) + "HTTP " + std::to_string(answer.status) +
                          " without an UploadId",
                      answer.status);
    }
    return {target, std::move(*upload_id)};
}

UploadedPart upload_part(CurlSession& session, const MultipartUpload& upload, uint32_t number,
                         std::span<const uint8_t> bytes) {
    const S3ObjectAnswer answer =
        send(session, upload.target,
             {{"PUT", {{"partNumber", std::to_string(number)}, {"uploadId", upload.upload_id}}, ""},
              {},
              bytes});
    // The completion has to name this ETag, so a part without one fails now rather than at the
    // end.
    if (answer.etag.empty()) {
        throw S3Error(failure_prefix(upload.target) + "HTTP " + std::to_string(answer.status) +
                          " without the part's ETag",
                      answer.status);
    }
    return {number, answer.etag};
}

void complete_multipart_upload(CurlSession& session, const MultipartUpload& upload,
                               std::vector<UploadedPart> parts) {
    // S3 demands ascending part numbers, while parts may be handed over in any order. The list is
    // taken by value, so sorting leaves the caller's alone.
    std::sort(parts.begin(), parts.end(),
              [](const UploadedPart& a, const UploadedPart& b) { return a.number < b.number; });
    std::string document =
        "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
    for (const UploadedPart& part : parts) {
        // An ETag normally includes its double quotes, so "abc" is written as &quot;abc&quot;.
        document += "<Part><PartNumber>" + std::to_string(part.number) + "</PartNumber><ETag>" +
                    xml_escape(part.etag) + "</ETag></Part>";
    }
    document += "</CompleteMultipartUpload>";
    send(session, upload.target,
         {{"POST", {{"uploadId", upload.upload_id}}, ""},
          {{"Content-Type", "application/xml"}},
          bytes_of(document)});
}

void abort_multipart_upload(CurlSession& session, const MultipartUpload& upload) {
    // An abort may be the clean-up after a stopped execution. With the real check in place the
    // request could end in ReadCancelled and leave the uploaded parts stored.
    const source::ReadCancellationScope never_cancelled([] { return false; });
    send(session, upload.target, {{"DELETE", {{"uploadId", upload.upload_id}}, ""}, {}, {}});
}

uint64_t upload_part_bytes(uint64_t object_bytes, uint64_t preferred) {
    constexpr uint64_t mib = uint64_t(1) << 20;
    // Both divisions round up, so the parts cover the object within the permitted count. A least
    // size one byte above 16 MiB becomes 17 MiB, which then wins over a preferred 16 MiB.
    const uint64_t least = (object_bytes + s3_max_part_count - 1) / s3_max_part_count;
    return std::max(preferred, (least + mib - 1) / mib * mib);
}

}  // namespace gridmill::s3
