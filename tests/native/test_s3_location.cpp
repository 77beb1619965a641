// S3 paths, endpoints and regions as parse_s3_location reads them from a path and an environment.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "map_environment.hpp"
#include "s3/s3_location.hpp"

namespace {

using namespace gridmill::s3;
using Variables = std::map<std::string, std::string>;

const Variables no_file{{"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials"}};

Variables with_keys(Variables variables) {
    variables.merge(Variables{{"AWS_ACCESS_KEY_ID", "AKID"},
                              {"AWS_SECRET_ACCESS_KEY", "secret-value"},
                              {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials"}});
    return variables;
}

struct DetectionCase {
    std::string path;
    bool s3;
};

class S3Detection : public testing::TestWithParam<DetectionCase> {};

TEST_P(S3Detection, AcceptsExactlyTheTwoPrefixes) {
    EXPECT_EQ(is_s3_location(GetParam().path), GetParam().s3);
}

INSTANTIATE_TEST_SUITE_P(Paths, S3Detection,
                         testing::Values(DetectionCase{"s3://my-bucket/x.tif", true},
                                         DetectionCase{"/vsis3/my-bucket/x.tif", true},
                                         DetectionCase{"S3://my-bucket/x.tif", false},
                                         DetectionCase{"vsis3/my-bucket/x.tif", false},
                                         DetectionCase{"/vsis3_streaming/my-bucket/x.tif", false},
                                         DetectionCase{"/data/x.tif", false}));

struct PathCase {
    std::string path;
    std::string bucket;
    std::string key;
};

class S3Path : public testing::TestWithParam<PathCase> {};

TEST_P(S3Path, SplitsBucketAndKey) {
    const S3Location location = parse_s3_location(GetParam().path, map_environment(no_file));
    EXPECT_EQ(location.bucket, GetParam().bucket);
    EXPECT_EQ(location.key, GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Valid, S3Path,
    testing::Values(PathCase{"s3://my-bucket/dir/scene.tif", "my-bucket", "dir/scene.tif"},
                    PathCase{"/vsis3/my-bucket/dir/scene.tif", "my-bucket", "dir/scene.tif"},
                    PathCase{"s3://b/x", "b", "x"},
                    PathCase{"s3://my-bucket/dir/", "my-bucket", "dir/"},
                    // Keys stay as written; only requests encode them.
                    PathCase{"s3://my-bucket/a b/%41+\xc3\xbc.tif", "my-bucket",
                             "a b/%41+\xc3\xbc.tif"}));

class InvalidS3Path : public testing::TestWithParam<std::string> {};

TEST_P(InvalidS3Path, NamesThePath) {
    try {
        parse_s3_location(GetParam(), map_environment(no_file));
        FAIL() << "no error for " << GetParam();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Invalid S3 path: " + GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(NoObject, InvalidS3Path,
                         testing::Values("s3://my-bucket", "s3://my-bucket/", "/vsis3/my-bucket",
                                         "/vsis3/my-bucket/", "s3://", "s3:///key", "/vsis3//key",
                                         "/data/x.tif"));

struct EndpointCase {
    std::string name;
    std::string path;
    Variables variables;
    std::string scheme;
    std::string host;
    bool path_style;
};

class S3EndpointChoice : public testing::TestWithParam<EndpointCase> {};

TEST_P(S3EndpointChoice, SendsRequestsToTheHost) {
    const S3Location location =
        parse_s3_location(GetParam().path, map_environment(GetParam().variables));
    EXPECT_EQ(location.endpoint.scheme, GetParam().scheme);
    EXPECT_EQ(location.endpoint.host, GetParam().host);
    EXPECT_EQ(location.path_style, GetParam().path_style);
}

const std::string key_path = "s3://my-bucket/k.tif";

INSTANTIATE_TEST_SUITE_P(
    Endpoints, S3EndpointChoice,
    testing::Values(
        EndpointCase{"anonymous_public", key_path, no_file, "https", "s3.us-east-1.amazonaws.com",
                     true},
        EndpointCase{"signed_public", key_path, with_keys({}), "https",
                     "my-bucket.s3.us-east-1.amazonaws.com", false},
        EndpointCase{"signed_public_region", key_path, with_keys({{"AWS_REGION", "eu-west-1"}}),
                     "https", "my-bucket.s3.eu-west-1.amazonaws.com", false},
        EndpointCase{"signed_dotted_bucket", "s3://my.bucket/k.tif", with_keys({}), "https",
                     "s3.us-east-1.amazonaws.com", true},
        EndpointCase{"http_with_port",
                     key_path,
                     {{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000"}},
                     "http",
                     "127.0.0.1:9000",
                     true},
        EndpointCase{"signed_custom", key_path,
                     with_keys({{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000"}}), "http",
                     "127.0.0.1:9000", true},
        EndpointCase{"bare_host_is_https",
                     key_path,
                     {{"AWS_ENDPOINT_URL", "localhost:9000"}},
                     "https",
                     "localhost:9000",
                     true},
        EndpointCase{"default_port_dropped",
                     key_path,
                     {{"AWS_ENDPOINT_URL", "https://store.example:443/"}},
                     "https",
                     "store.example",
                     true},
        EndpointCase{"scheme_any_case",
                     key_path,
                     {{"AWS_ENDPOINT_URL", "HTTP://Store:80"}},
                     "http",
                     "Store",
                     true},
        EndpointCase{"ipv6",
                     key_path,
                     {{"AWS_ENDPOINT_URL", "http://[::1]:9000"}},
                     "http",
                     "[::1]:9000",
                     true},
        EndpointCase{
            "s3_variable_wins",
            key_path,
            {{"AWS_ENDPOINT_URL", "http://general:1"}, {"AWS_ENDPOINT_URL_S3", "http://s3only:2"}},
            "http",
            "s3only:2",
            true},
        EndpointCase{"empty_s3_variable_ignored",
                     key_path,
                     {{"AWS_ENDPOINT_URL", "http://general:1"}, {"AWS_ENDPOINT_URL_S3", ""}},
                     "http",
                     "general:1",
                     true},
        EndpointCase{"empty_variable_ignored", key_path, with_keys({{"AWS_ENDPOINT_URL", ""}}),
                     "https", "my-bucket.s3.us-east-1.amazonaws.com", false}),
    [](const auto& info) { return info.param.name; });

struct BadEndpointCase {
    std::string variable;
    std::string value;
};

class BadS3Endpoint : public testing::TestWithParam<BadEndpointCase> {};

TEST_P(BadS3Endpoint, NamesTheVariableNotTheValue) {
    const Variables variables{{GetParam().variable, GetParam().value}};
    try {
        parse_s3_location(key_path, map_environment(variables));
        FAIL() << "no error for " << GetParam().value;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Invalid S3 endpoint in " + GetParam().variable +
                      ": expected http://host[:port] or https://host[:port]");
    }
}

INSTANTIATE_TEST_SUITE_P(Malformed, BadS3Endpoint,
                         testing::Values(BadEndpointCase{"AWS_ENDPOINT_URL", "ftp://host"},
                                         BadEndpointCase{"AWS_ENDPOINT_URL", "http://"},
                                         BadEndpointCase{"AWS_ENDPOINT_URL", "http://host/prefix"},
                                         BadEndpointCase{"AWS_ENDPOINT_URL", "http://host:"},
                                         BadEndpointCase{"AWS_ENDPOINT_URL", "host:port"},
                                         BadEndpointCase{"AWS_ENDPOINT_URL_S3",
                                                         "https://user:s3cr3t@host"}));

struct RegionCase {
    Variables variables;
    std::string region;
};

class S3Region : public testing::TestWithParam<RegionCase> {};

TEST_P(S3Region, ReadsAwsRegionFirst) {
    const S3Location location = parse_s3_location(key_path, map_environment(GetParam().variables));
    EXPECT_EQ(location.region, GetParam().region);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, S3Region,
    testing::Values(RegionCase{{}, "us-east-1"},
                    RegionCase{{{"AWS_DEFAULT_REGION", "eu-west-1"}}, "eu-west-1"},
                    RegionCase{{{"AWS_REGION", "ap-south-1"}, {"AWS_DEFAULT_REGION", "eu-west-1"}},
                               "ap-south-1"},
                    RegionCase{{{"AWS_REGION", ""}, {"AWS_DEFAULT_REGION", "eu-west-1"}},
                               "eu-west-1"}));

}  // namespace
