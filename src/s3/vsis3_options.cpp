#include "s3/vsis3_options.hpp"

namespace gridmill::s3 {

std::string vsis3_path(const S3Location& location) {
    return "/vsis3/" + location.bucket + "/" + location.key;
}

std::vector<GdalOption> vsis3_options(const S3Location& location) {
    // A virtual-hosted endpoint names the bucket first; GDAL adds the bucket itself.
    std::string host = location.endpoint.host;
    const std::string bucket_prefix = location.bucket + ".";
    if (!location.path_style && host.starts_with(bucket_prefix)) {
        host.erase(0, bucket_prefix.size());
    }
    std::vector<GdalOption> options = {
        {"AWS_S3_ENDPOINT", host},
        {"AWS_HTTPS", location.endpoint.scheme == "https" ? "YES" : "NO"},
        {"AWS_VIRTUAL_HOSTING", location.path_style ? "FALSE" : "TRUE"},
        {"AWS_REGION", location.region},
        {"AWS_NO_SIGN_REQUEST", location.anonymous ? "YES" : "NO"},
    };
    if (!location.anonymous) {
        const S3Credentials& credentials = location.credentials;
        options.emplace_back("AWS_ACCESS_KEY_ID", credentials.access_key_id);
        options.emplace_back("AWS_SECRET_ACCESS_KEY", credentials.secret_access_key);
        // Given even when empty, so that a token in the environment is not paired with keys
        // from the shared credentials file.
        options.emplace_back("AWS_SESSION_TOKEN", credentials.session_token);
    }
    return options;
}

}  // namespace gridmill::s3
