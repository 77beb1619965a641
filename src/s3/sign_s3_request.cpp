/*
 * Builds the URL of an S3 request and, for locations that are not anonymous, its Signature Version
 * 4 headers. The encoded path and parameters feed both the URL and the canonical request, so the
 * service recomputes the signature over what is sent. The order is fixed: headers are completed,
 * then canonicalised and hashed, and the signature over that hash is added last.
 */
#include "s3/sign_s3_request.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "s3/ascii_lower.hpp"
#include "s3/sha256_hmac.hpp"
#include "s3/uri_encode_path.hpp"

namespace gridmill::s3 {

namespace {

// "%Y%m%dT%H%M%SZ" in UTC; the first 8 characters are the date stamp of the credential scope.
std::string amz_date(std::chrono::sys_seconds time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

// Canonical header values drop surrounding spaces and collapse inner runs to one space.
std::string canonical_value(std::string_view value) {
    std::string result;
    for (const char c : value) {
        // A space is kept only after a non-space, so at most one can remain at the end for the pop
        // below. "  a  b " becomes "a b".
        if (c != ' ' || (!result.empty() && result.back() != ' ')) {
            result += c;
        }
    }
    if (!result.empty() && result.back() == ' ') {
        result.pop_back();
    }
    return result;
}

}  // namespace

S3Request sign_s3_get(const S3Location& location, const std::vector<HttpHeader>& headers,
                      std::chrono::sys_seconds time) {
    // The default operation is a GET without parameters whose empty payload hash stands for an
    // empty body.
    return sign_s3_request(location, S3Operation{}, headers, time);
}

S3Request sign_s3_request(const S3Location& location, const S3Operation& operation,
                          const std::vector<HttpHeader>& headers, std::chrono::sys_seconds time) {
    // Appended rather than "/" + ...: GCC 12 warns falsely (-Wrestrict) on that concatenation.
    std::string canonical_uri = "/";
    // Path-style addressing puts the bucket in the path: bucket "b" and key "x y" give "/b/x%20y".
    // Otherwise the host must already name the bucket.
    canonical_uri +=
        uri_encode_path(location.path_style ? location.bucket + "/" + location.key : location.key);
    std::string query;
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const HttpHeader& parameter : operation.query) {
        encoded.emplace_back(uri_encode_component(parameter.name),
                             uri_encode_component(parameter.value));
        // These references are used up within the pass, since the next emplace_back may move the
        // elements. "uploads" without a value adds "?uploads" here and "uploads=" to the canonical
        // query.
        const auto& [name, value] = encoded.back();
        query += (query.empty() ? "?" : "&") + name + (value.empty() ? "" : "=" + value);
    }
    // Sorted after encoding, because the signature orders parameters by their encoded form; pairs
    // compare by name, then by value.
    std::sort(encoded.begin(), encoded.end());
    std::string canonical_query;
    for (const auto& [name, value] : encoded) {
        canonical_query += (canonical_query.empty() ? "" : "&") + name + "=" + value;
    }
    S3Request request{
        location.endpoint.scheme + "://" + location.endpoint.host + canonical_uri + query, headers};
    if (location.anonymous) {
        return request;
    }
    const S3Credentials& credentials = location.credentials;
    const std::string date = amz_date(time);
    // The same hash goes into the x-amz-content-sha256 header and the last line of the canonical
    // request; the two must agree.
    const std::string payload_hash =
        operation.payload_hash.empty() ? hex_lower(sha256("")) : operation.payload_hash;
    request.headers.push_back({"x-amz-date", date});
    request.headers.push_back({"x-amz-content-sha256", payload_hash});
    if (!credentials.session_token.empty()) {
        request.headers.push_back({"x-amz-security-token", credentials.session_token});
    }

    // Host joins only the signed list and not the request's own headers. Everything in
    // `request.headers` at this point is signed, so a header added later would go out unsigned.
    std::vector<HttpHeader> signed_headers{{"host", location.endpoint.host}};
    for (const HttpHeader& header : request.headers) {
        signed_headers.push_back({ascii_lower(header.name), canonical_value(header.value)});
    }
    std::sort(signed_headers.begin(), signed_headers.end(),
              [](const HttpHeader& a, const HttpHeader& b) { return a.name < b.name; });
    std::string canonical_headers;
    std::string signed_names;
    for (const HttpHeader& header : signed_headers) {
        canonical_headers += header.name + ":" + header.value + "\n";
        signed_names += (signed_names.empty() ? "" : ";") + header.name;
    }

    // `canonical_headers` already ends with a newline, so the one added after it makes the blank
    // line the format requires before the signed names.
    const std::string canonical_request = operation.method + "\n" + canonical_uri + "\n" +
                                          canonical_query + "\n" + canonical_headers + "\n" +
                                          signed_names + "\n" + payload_hash;
    const std::string scope = date.substr(0, 8) + "/" + location.region + "/s3/aws4_request";
    const std::string string_to_sign =
        "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + hex_lower(sha256(canonical_request));
    // Derives the signing key by chained HMACs over date, region, service and terminator, each raw
    // digest keying the next. The date stamp and region must be those in `scope`, or the service
    // derives a different key.
    std::string key = hmac_sha256("AWS4" + credentials.secret_access_key, date.substr(0, 8));
    for (const std::string_view part : {std::string_view(location.region), std::string_view("s3"),
                                        std::string_view("aws4_request")}) {
        key = hmac_sha256(key, part);
    }
    const std::string signature = hex_lower(hmac_sha256(key, string_to_sign));
    // Appended after signing, since the signature cannot cover the header that carries it.
    request.headers.push_back(
        {"Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
                              ",SignedHeaders=" + signed_names + ",Signature=" + signature});
    return request;
}

}  // namespace gridmill::s3
