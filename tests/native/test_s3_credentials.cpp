// Where S3 credentials come from: variables, the shared credentials file and its profiles, the
// request for unsigned access, and the web identity settings that are noted but not read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "map_environment.hpp"
#include "s3/s3_location.hpp"

namespace {

using namespace gridmill::s3;
using Variables = std::map<std::string, std::string>;

constexpr char credentials_file[] = R"(# written by the AWS command line tool
[default]
aws_access_key_id = DEFAULTID
aws_secret_access_key = default-secret

[work]
aws_access_key_id=WORKID
aws_secret_access_key=work/secret+with=equals
aws_session_token =  work-token==
; a profile with other settings only
[settings]
region = eu-west-1

[Upper]
AWS_ACCESS_KEY_ID: UPPERID
Aws_Secret_Access_Key: upper-secret
)";

// A home directory holding .aws/credentials; "{home}" in a variable's value stands for it.
class HomeWithCredentials : public testing::Test {
  protected:
    void SetUp() override {
        home_ = std::filesystem::path(testing::TempDir()) /
                ("s3_credentials_" + std::to_string(getpid()));
        std::filesystem::create_directories(home_ / ".aws");
        std::ofstream(home_ / ".aws" / "credentials") << credentials_file;
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    Environment environment(Variables variables) const {
        for (auto& [name, value] : variables) {
            if (const size_t at = value.find("{home}"); at != std::string::npos) {
                value.replace(at, 6, home_.string());
            }
        }
        return map_environment(variables);
    }

    std::filesystem::path home_;
};

struct CredentialCase {
    std::string name;
    Variables variables;
    S3Credentials expected;
};

class S3CredentialSource : public HomeWithCredentials,
                           public testing::WithParamInterface<CredentialCase> {};

TEST_P(S3CredentialSource, FindsTheKeys) {
    const S3Location location = parse_s3_location("s3://b/k", environment(GetParam().variables));
    const S3Credentials& expected = GetParam().expected;
    EXPECT_EQ(location.credentials.access_key_id, expected.access_key_id);
    EXPECT_EQ(location.credentials.secret_access_key, expected.secret_access_key);
    EXPECT_EQ(location.credentials.session_token, expected.session_token);
    EXPECT_EQ(location.anonymous, expected.access_key_id.empty());
}

const Variables env_keys{
    {"HOME", "{home}"}, {"AWS_ACCESS_KEY_ID", "ENVID"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"}};

Variables with(Variables variables, const Variables& more) {
    variables.merge(Variables(more));
    return variables;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, S3CredentialSource,
    testing::Values(
        CredentialCase{"variables_before_file", env_keys, {"ENVID", "env-secret", ""}},
        CredentialCase{"variables_with_token",
                       with(env_keys, {{"AWS_SESSION_TOKEN", "env-token"}}),
                       {"ENVID", "env-secret", "env-token"}},
        CredentialCase{"variables_before_named_profile",
                       with(env_keys, {{"AWS_PROFILE", "work"}}),
                       {"ENVID", "env-secret", ""}},
        CredentialCase{"empty_key_id_reads_file",
                       {{"HOME", "{home}"}, {"AWS_ACCESS_KEY_ID", ""}},
                       {"DEFAULTID", "default-secret", ""}},
        CredentialCase{"default_file_default_profile",
                       {{"HOME", "{home}"}},
                       {"DEFAULTID", "default-secret", ""}},
        CredentialCase{"named_file",
                       {{"AWS_SHARED_CREDENTIALS_FILE", "{home}/.aws/credentials"}},
                       {"DEFAULTID", "default-secret", ""}},
        CredentialCase{
            "named_file_before_home",
            {{"HOME", "/nonexistent"}, {"AWS_SHARED_CREDENTIALS_FILE", "{home}/.aws/credentials"}},
            {"DEFAULTID", "default-secret", ""}},
        CredentialCase{"profile_with_token",
                       {{"HOME", "{home}"}, {"AWS_PROFILE", "work"}},
                       {"WORKID", "work/secret+with=equals", "work-token=="}},
        CredentialCase{"colons_and_name_case",
                       {{"HOME", "{home}"}, {"AWS_PROFILE", "Upper"}},
                       {"UPPERID", "upper-secret", ""}},
        CredentialCase{
            "profile_without_keys", {{"HOME", "{home}"}, {"AWS_PROFILE", "settings"}}, {}},
        CredentialCase{"missing_file", {{"AWS_SHARED_CREDENTIALS_FILE", "{home}/absent"}}, {}},
        CredentialCase{"no_home", {}, {}},
        CredentialCase{
            "no_sign_request_over_variables", with(env_keys, {{"AWS_NO_SIGN_REQUEST", "YES"}}), {}},
        CredentialCase{
            "no_sign_request_over_file", {{"HOME", "{home}"}, {"AWS_NO_SIGN_REQUEST", "true"}}, {}},
        CredentialCase{"no_sign_request_no",
                       with(env_keys, {{"AWS_NO_SIGN_REQUEST", "NO"}}),
                       {"ENVID", "env-secret", ""}}),
    [](const auto& info) { return info.param.name; });

// A profile named by AWS_PROFILE must exist, as the AWS tools require: falling back to unsigned
// requests would only surface later as a refused read.
struct MissingProfileCase {
    std::string name;
    Variables variables;
    std::string message;  // "{home}" stands for the home directory
};

class S3MissingProfile : public HomeWithCredentials,
                         public testing::WithParamInterface<MissingProfileCase> {};

TEST_P(S3MissingProfile, IsAnError) {
    std::string expected = GetParam().message;
    if (const size_t at = expected.find("{home}"); at != std::string::npos) {
        expected.replace(at, 6, home_.string());
    }
    try {
        parse_s3_location("s3://b/k", environment(GetParam().variables));
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, S3MissingProfile,
    testing::Values(MissingProfileCase{"absent_profile",
                                       {{"HOME", "{home}"}, {"AWS_PROFILE", "absent"}},
                                       "AWS profile 'absent' not found in {home}/.aws/credentials"},
                    MissingProfileCase{
                        "absent_file",
                        {{"AWS_SHARED_CREDENTIALS_FILE", "{home}/none"}, {"AWS_PROFILE", "work"}},
                        "AWS profile 'work' not found in {home}/none"},
                    MissingProfileCase{
                        "no_home",
                        {{"AWS_PROFILE", "work"}},
                        "AWS profile 'work' not found in the shared credentials file"}),
    [](const auto& info) { return info.param.name; });

struct WebIdentityCase {
    std::string name;
    Variables variables;
    bool noted;
};

class S3WebIdentity : public HomeWithCredentials,
                      public testing::WithParamInterface<WebIdentityCase> {};

TEST_P(S3WebIdentity, IsNotedOnlyWhenNoKeysWereFound) {
    const S3Location location = parse_s3_location("s3://b/k", environment(GetParam().variables));
    EXPECT_EQ(location.unsupported_credentials_configured, GetParam().noted);
}

const Variables role{{"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/reader"}};
const Variables token_file{{"AWS_WEB_IDENTITY_TOKEN_FILE", "/var/run/token"}};

INSTANTIATE_TEST_SUITE_P(
    Settings, S3WebIdentity,
    testing::Values(WebIdentityCase{"nothing_set", {}, false},
                    WebIdentityCase{"role_without_keys", role, true},
                    WebIdentityCase{"token_file_without_keys", token_file, true},
                    WebIdentityCase{"role_with_variables", with(env_keys, role), false},
                    WebIdentityCase{"role_with_file", with({{"HOME", "{home}"}}, role), false},
                    WebIdentityCase{"role_with_no_sign_request",
                                    with({{"AWS_NO_SIGN_REQUEST", "YES"}}, role), false}),
    [](const auto& info) { return info.param.name; });

class S3Messages : public HomeWithCredentials {};

TEST_F(S3Messages, NeverCarryASecret) {
    const Variables secrets = with(env_keys, {{"AWS_SESSION_TOKEN", "env-token"}});
    const std::vector<std::pair<std::string, Variables>> failing{
        {"s3://bucket", secrets},
        {"/vsis3/bucket/", {{"HOME", "{home}"}, {"AWS_PROFILE", "work"}}},
        {"s3://b/k", with(secrets, {{"AWS_ENDPOINT_URL", "http://ENVID:env-secret@host"}})},
    };
    for (const auto& [path, variables] : failing) {
        try {
            parse_s3_location(path, environment(variables));
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            for (const std::string secret :
                 {"env-secret", "env-token", "work/secret", "work-token"}) {
                EXPECT_EQ(message.find(secret), std::string::npos) << message;
            }
        }
    }
}

}  // namespace
