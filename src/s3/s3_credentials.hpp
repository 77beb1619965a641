#pragma once
// The keys that sign S3 requests and where they are looked for.

#include <string>

#include "s3/environment.hpp"

namespace gridmill::s3 {

// Keys for signing requests. An empty access key id means none was found: requests go unsigned.
struct S3Credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;  // empty unless the keys are temporary
};

// True when AWS_NO_SIGN_REQUEST asks for unsigned requests (YES, TRUE, ON or 1, in any case).
bool no_sign_request(const Environment& environment);

// Finds credentials the way the AWS tools do, first source that has a key id wins:
// AWS_NO_SIGN_REQUEST (none at all), then AWS_ACCESS_KEY_ID with AWS_SECRET_ACCESS_KEY and
// AWS_SESSION_TOKEN, then the profile AWS_PROFILE (default "default") of the shared credentials
// file AWS_SHARED_CREDENTIALS_FILE (default $HOME/.aws/credentials). Without AWS_PROFILE, a
// missing file or default profile means no credentials; a profile AWS_PROFILE names that the file
// does not hold is an error, as with the AWS tools: std::runtime_error "AWS profile '<name>' not
// found in <file>".
S3Credentials find_s3_credentials(const Environment& environment);

}  // namespace gridmill::s3
