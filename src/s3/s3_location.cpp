/*
 * Turns a path and the environment into the bucket, key, host and credentials that requests use.
 * The path is split first, then region and credentials are filled in, and the endpoint is chosen
 * last because it reads the bucket, region and anonymous flag set before it.
 */
#include "s3/s3_location.hpp"

#include <stdexcept>
#include <string_view>

namespace gridmill::s3 {

namespace {

constexpr std::string_view public_domain_suffix = ".amazonaws.com";

// A variable set to the empty string counts as unset, so the search moves on to the next one.
std::string first_set(const Environment& environment, std::string_view first,
                      std::string_view second, std::string_view fallback) {
    if (std::string value = environment(first); !value.empty()) {
        return value;
    }
    if (std::string value = environment(second); !value.empty()) {
        return value;
    }
    return std::string(fallback);
}

// Picks the host and addressing of every request of the location.
void choose_endpoint(S3Location& location, const Environment& environment) {
    for (const std::string_view variable : {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"}) {
        if (const std::string url = environment(variable); !url.empty()) {
            location.endpoint = parse_s3_endpoint(url, variable);
            location.path_style = true;
            return;
        }
    }
    const std::string regional = "s3." + location.region + std::string(public_domain_suffix);
    // A signed request for bucket "tiles" puts "tiles." in front of the regional host; an unsigned
    // one, or one for "my.tiles", keeps the plain regional host.
    location.path_style = location.anonymous || location.bucket.find('.') != std::string::npos;
    location.endpoint = {"https",
                         location.path_style ? regional : location.bucket + "." + regional};
}

}  // namespace

bool is_s3_location(const std::string& path) {
    return path.starts_with("s3://") || path.starts_with("/vsis3/");
}

S3Location parse_s3_location(const std::string& path, const Environment& environment) {
    std::string_view rest = path;
    if (rest.starts_with("/vsis3/")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("s3://")) {
        rest.remove_prefix(5);
    }
    const size_t slash = rest.find('/');
    if (!is_s3_location(path) || slash == std::string_view::npos || slash == 0 ||
        slash + 1 == rest.size()) {
        throw std::runtime_error("Invalid S3 path: " + path);
    }
    S3Location location;
    location.bucket = std::string(rest.substr(0, slash));
    location.key = std::string(rest.substr(slash + 1));
    location.region = first_set(environment, "AWS_REGION", "AWS_DEFAULT_REGION", "us-east-1");
    location.credentials = find_s3_credentials(environment);
    location.anonymous = location.credentials.access_key_id.empty();
    choose_endpoint(location, environment);
    // The opt-out is asked again because an empty key id alone does not tell a deliberate choice
    // from a search that found nothing.
    location.unsupported_credentials_configured =
        location.anonymous && !no_sign_request(environment) &&
        (!environment("AWS_ROLE_ARN").empty() ||
         !environment("AWS_WEB_IDENTITY_TOKEN_FILE").empty());
    return location;
}

S3Location parse_s3_location(const std::string& path) {
    return parse_s3_location(path, process_environment());
}

}  // namespace gridmill::s3
