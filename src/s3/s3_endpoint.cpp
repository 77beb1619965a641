#include "s3/s3_endpoint.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "s3/ascii_lower.hpp"

namespace gridmill::s3 {

namespace {

// A host name, IPv4 address or bracketed IPv6 address, then an optional ":digits" port. Paths,
// queries and user information have no place in an endpoint.
bool is_authority(std::string_view host) {
    if (host.empty() || host.find_first_of("/?#@ \t") != std::string_view::npos) {
        return false;
    }
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
        return true;
    }
    const std::string_view port = host.substr(colon + 1);
    return colon > 0 && !port.empty() &&
           std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

S3Endpoint parse_s3_endpoint(std::string_view url, std::string_view variable) {
    S3Endpoint endpoint{"https", ""};
    const size_t separator = url.find("://");
    if (separator != std::string_view::npos) {
        endpoint.scheme = ascii_lower(url.substr(0, separator));
        url.remove_prefix(separator + 3);
    }
    if (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    if ((endpoint.scheme != "https" && endpoint.scheme != "http") || !is_authority(url)) {
        throw std::runtime_error("Invalid S3 endpoint in " + std::string(variable) +
                                 ": expected http://host[:port] or https://host[:port]");
    }
    // HTTP clients leave the scheme's default port out of the Host header; the signed host must
    // match what is sent.
    const std::string_view default_port = endpoint.scheme == "https" ? ":443" : ":80";
    if (url.ends_with(default_port)) {
        url.remove_suffix(default_port.size());
    }
    endpoint.host = std::string(url);
    return endpoint;
}

}  // namespace gridmill::s3
