#pragma once
// One request that changes an S3 object (PUT, POST, DELETE), sent with retries on one thread's
// handles.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "s3/curl_session.hpp"
#include "s3/s3_location.hpp"
#include "s3/s3_transfer_settings.hpp"
#include "s3/sign_s3_request.hpp"

namespace gridmill::s3 {

// What to send: the method and sub-resource parameters (the payload hash is computed here), the
// headers to sign, and the body, which must outlive the call.
struct S3ObjectRequest {
    S3Operation operation;
    std::vector<HttpHeader> headers;
    std::span<const uint8_t> body;
};

// A successful answer.
struct S3ObjectAnswer {
    long status = 0;
    std::string etag;  // the ETag header, "" when there is none
    std::string body;  // the XML document, if any
};

// Sends `request` to the location's object on the session's first handle, signed afresh for every
// attempt, with the path as encoded (never normalised). Connection errors, timeouts and HTTP 429,
// 500, 502, 503 and 504, and a 2xx answer holding an S3 error document (as CompleteMultipartUpload
// may give), are retried after retry_delay, up to s3_max_attempts in all. A failure throws S3Error
// `failure_prefix` + "HTTP <status>[ <code>]" (with that status) or libcurl's text (status 0),
// followed by a hint when web-identity variables are set without keys. Between waits it asks
// source::read_cancelled() and throws source::ReadCancelled when the execution has stopped.
S3ObjectAnswer send_s3_object_request(CurlSession& session, const S3Location& location,
                                      const S3TransferSettings& settings,
                                      const S3ObjectRequest& request,
                                      const std::string& failure_prefix);

}  // namespace gridmill::s3
