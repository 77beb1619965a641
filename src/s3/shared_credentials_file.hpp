#pragma once
// The AWS shared credentials file (INI, as the AWS tools write it), read for one profile's keys.

#include <optional>
#include <string>
#include <string_view>

#include "s3/s3_credentials.hpp"

namespace gridmill::s3 {

// Reads the keys of one profile from an AWS shared credentials file: INI sections "[profile]" with
// "name = value" (or "name: value") lines for aws_access_key_id, aws_secret_access_key and
// aws_session_token; lines starting with "#" or ";" are comments. nullopt when the file cannot be
// read or has no such profile; a profile without keys gives empty credentials.
std::optional<S3Credentials> read_shared_credentials(const std::string& file,
                                                     std::string_view profile);

}  // namespace gridmill::s3
