/*
 * Looks for signing keys in the environment first and in the shared credentials file second,
 * stopping at the first source that yields a key id. The opt-out switch is tested before both, so
 * it wins even over keys that are set. Finding nothing is a normal outcome, except when a profile
 * was asked for by name.
 */
#include "s3/s3_credentials.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "s3/ascii_lower.hpp"
#include "s3/shared_credentials_file.hpp"

namespace gridmill::s3 {

bool no_sign_request(const Environment& environment) {
    const std::string value = ascii_lower(environment("AWS_NO_SIGN_REQUEST"));
    constexpr std::array<std::string_view, 4> yes{"yes", "true", "on", "1"};
    return std::find(yes.begin(), yes.end(), value) != yes.end();
}

S3Credentials find_s3_credentials(const Environment& environment) {
    if (no_sign_request(environment)) {
        return {};
    }
    if (std::string key_id = environment("AWS_ACCESS_KEY_ID"); !key_id.empty()) {
        return {key_id, environment("AWS_SECRET_ACCESS_KEY"), environment("AWS_SESSION_TOKEN")};
    }
    const std::string named = environment("AWS_PROFILE");
    std::string file = environment("AWS_SHARED_CREDENTIALS_FILE");
    // With neither the file variable nor HOME set, `file` stays empty and no file is read.
    if (file.empty() && !environment("HOME").empty()) {
        file = environment("HOME") + "/.aws/credentials";
    }
    std::optional<S3Credentials> found;
    if (!file.empty()) {
        found = read_shared_credentials(file, named.empty() ? "default" : named);
    }
    if (!found && !named.empty()) {
        throw std::runtime_error("AWS profile '" + named + "' not found in " +
                                 (file.empty() ? "the shared credentials file" : file));
    }
    return found.value_or(S3Credentials{});
}

}  // namespace gridmill::s3
