// Signature Version 4 for S3 GETs: digests against published test vectors, key encoding, the
// headers of signed and unsigned requests, and the signature against the AWS documentation's
// GET example. tests/test_s3_signing.py compares whole requests with botocore.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "s3/sha256_hmac.hpp"
#include "s3/sign_s3_request.hpp"
#include "s3/uri_encode_path.hpp"

namespace {

using namespace gridmill::s3;

TEST(Sha256Hmac, MatchesPublishedVectors) {
    // FIPS 180-2 and RFC 4231 (test case 2).
    EXPECT_EQ(hex_lower(sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_lower(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_lower(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex_lower(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

struct EncodingCase {
    std::string path;
    std::string encoded;
};

class KeyEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(KeyEncoding, EncodesAllButUnreservedAndSlash) {
    EXPECT_EQ(uri_encode_path(GetParam().path), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEncoding,
    testing::Values(EncodingCase{"dir/sub/file.tif", "dir/sub/file.tif"},
                    EncodingCase{"AZaz09-._~/", "AZaz09-._~/"},
                    EncodingCase{"a b.tif", "a%20b.tif"},
                    EncodingCase{"\xc3\xbc\xe2\x82\xac", "%C3%BC%E2%82%AC"},
                    EncodingCase{"a+b=c&d?e#f:g@h,i;j", "a%2Bb%3Dc%26d%3Fe%23f%3Ag%40h%2Ci%3Bj"},
                    // Already-encoded text is encoded again: keys are literal bytes.
                    EncodingCase{"%41", "%2541"}, EncodingCase{"", ""}));

S3Location signed_location() {
    S3Location location;
    location.bucket = "examplebucket";
    location.key = "test.txt";
    location.region = "us-east-1";
    location.endpoint = {"https", "examplebucket.s3.amazonaws.com"};
    location.path_style = false;
    location.credentials = {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
    location.anonymous = false;
    location.unsupported_credentials_configured = false;
    return location;
}

const std::chrono::sys_seconds may_24_2013{
    std::chrono::sys_days{std::chrono::year{2013} / std::chrono::May / 24}};

std::string header(const S3Request& request, const std::string& name) {
    const auto found = std::find_if(request.headers.begin(), request.headers.end(),
                                    [&](const HttpHeader& h) { return h.name == name; });
    return found != request.headers.end() ? found->value : "<absent>";
}

std::vector<std::string> header_names(const S3Request& request) {
    std::vector<std::string> names;
    for (const HttpHeader& h : request.headers) {
        names.push_back(h.name);
    }
    return names;
}

TEST(SignS3Get, MatchesTheDocumentedGetObjectExample) {
    const S3Request request = sign_s3_get(signed_location(), {{"Range", "bytes=0-9"}}, may_24_2013);
    EXPECT_EQ(request.url, "https://examplebucket.s3.amazonaws.com/test.txt");
    EXPECT_EQ(
        header_names(request),
        (std::vector<std::string>{"Range", "x-amz-date", "x-amz-content-sha256", "Authorization"}));
    EXPECT_EQ(header(request, "x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(header(request, "x-amz-content-sha256"), hex_lower(sha256("")));
    EXPECT_EQ(header(request, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
              "aws4_request,SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SignS3Get, SessionTokenIsSentAndSigned) {
    S3Location location = signed_location();
    location.credentials.session_token = "token/with+chars==";
    const S3Request request =
        sign_s3_get(location, {{"If-Match", "\"etag\""}, {"Range", "bytes=0-9"}}, may_24_2013);
    EXPECT_EQ(header(request, "x-amz-security-token"), "token/with+chars==");
    EXPECT_NE(header(request, "Authorization")
                  .find(",SignedHeaders=host;if-match;range;x-amz-content-sha256;x-amz-date;"
                        "x-amz-security-token,"),
              std::string::npos);
}

TEST(SignS3Get, AuthorizationHasOneSpaceAndTwoCommasAndNoSecret) {
    S3Location location = signed_location();
    location.credentials.session_token = "session-token";
    const S3Request request = sign_s3_get(location, {{"Range", "bytes=0-9"}}, may_24_2013);
    const std::string authorization = header(request, "Authorization");
    EXPECT_EQ(std::count(authorization.begin(), authorization.end(), ' '), 1);
    EXPECT_EQ(authorization.find(' '), std::string("AWS4-HMAC-SHA256").size());
    EXPECT_EQ(std::count(authorization.begin(), authorization.end(), ','), 2);
    for (const HttpHeader& h : request.headers) {
        EXPECT_EQ(h.value.find(location.credentials.secret_access_key), std::string::npos);
    }
    EXPECT_EQ(request.url.find(location.credentials.secret_access_key), std::string::npos);
}

struct DateCase {
    std::chrono::sys_seconds time;
    std::string amz_date;
};

class SigningDate : public testing::TestWithParam<DateCase> {};

TEST_P(SigningDate, ScopeDateIsTheDayOfTheTimestamp) {
    const S3Request request = sign_s3_get(signed_location(), {}, GetParam().time);
    EXPECT_EQ(header(request, "x-amz-date"), GetParam().amz_date);
    EXPECT_NE(header(request, "Authorization")
                  .find("/" + GetParam().amz_date.substr(0, 8) + "/us-east-1/s3/aws4_request,"),
              std::string::npos);
}

std::chrono::sys_seconds at(long long seconds) {
    return std::chrono::sys_seconds{std::chrono::seconds{seconds}};
}

INSTANTIATE_TEST_SUITE_P(Times, SigningDate,
                         testing::Values(DateCase{at(0), "19700101T000000Z"},
                                         DateCase{at(946684799), "19991231T235959Z"},
                                         DateCase{at(1709251199), "20240229T235959Z"},
                                         DateCase{at(1709251200), "20240301T000000Z"}));

TEST(SignS3Get, AnonymousRequestIsPathStyleAndUnsigned) {
    S3Location location = signed_location();
    location.key = "dir/a b.tif";
    location.endpoint = {"http", "127.0.0.1:9000"};
    location.path_style = true;
    location.credentials = {};
    location.anonymous = true;
    const S3Request request = sign_s3_get(location, {{"Range", "bytes=5-9"}}, may_24_2013);
    EXPECT_EQ(request.url, "http://127.0.0.1:9000/examplebucket/dir/a%20b.tif");
    EXPECT_EQ(header_names(request), std::vector<std::string>{"Range"});
}

TEST(SignS3Get, PathStyleRequestNamesTheBucketInTheUrl) {
    S3Location location = signed_location();
    location.endpoint = {"http", "127.0.0.1:9000"};
    location.path_style = true;
    EXPECT_EQ(sign_s3_get(location, {}, may_24_2013).url,
              "http://127.0.0.1:9000/examplebucket/test.txt");
}

}  // namespace
