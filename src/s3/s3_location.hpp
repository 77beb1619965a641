#pragma once
// An S3 path read with the environment into what every request needs: bucket, key, region,
// endpoint, addressing style and credentials.

#include <string>

#include "s3/environment.hpp"
#include "s3/s3_credentials.hpp"
#include "s3/s3_endpoint.hpp"

namespace gridmill::s3 {

// One S3 object and how to reach it, built once per execution and read by every request.
struct S3Location {
    std::string bucket;
    std::string key;  // as the path gives it, without the leading "/"; encoded only in requests
    std::string region;
    S3Endpoint endpoint;  // where requests go
    bool path_style;      // the URL path is "/bucket/key"; otherwise the host names the bucket
    S3Credentials credentials;
    bool anonymous;  // no access key id: requests go unsigned
    // AWS_ROLE_ARN or AWS_WEB_IDENTITY_TOKEN_FILE is set but no keys were found: a failed request
    // should say that web identity credentials are not read.
    bool unsupported_credentials_configured;
};

// True for "s3://" URIs and GDAL "/vsis3/" paths: sources whose blocks are fetched directly.
bool is_s3_location(const std::string& path);

// Reads "s3://bucket/key" or "/vsis3/bucket/key" and the environment:
// - region: AWS_REGION, else AWS_DEFAULT_REGION, else "us-east-1";
// - endpoint: AWS_ENDPOINT_URL_S3, else AWS_ENDPOINT_URL, both requested path-style; else the
//   public regional endpoint, path-style when unsigned and virtual-hosted when signed (path-style
//   for bucket names with dots, which the endpoint's certificate does not cover);
// - credentials: find_s3_credentials.
// Throws std::runtime_error "Invalid S3 path: " + path when the path names no bucket or no key,
// and the error of parse_s3_endpoint for a malformed endpoint.
S3Location parse_s3_location(const std::string& path, const Environment& environment);

// The same with this process's environment.
S3Location parse_s3_location(const std::string& path);

}  // namespace gridmill::s3
