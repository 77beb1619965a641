// The small decisions around each ranged GET: which answers are retried and after how long, what
// Content-Range and error documents say, and the transfer settings read from the environment.

#include <gtest/gtest.h>

#include <stdexcept>

#include "map_environment.hpp"
#include "s3/s3_response_fields.hpp"
#include "s3/s3_retry_policy.hpp"
#include "s3/s3_transfer_settings.hpp"

namespace {

using namespace gridmill::s3;
using std::chrono::milliseconds;

TEST(S3RetryPolicy, ThrottlingAndServerErrorsOnly) {
    for (const long status : {429L, 500L, 502L, 503L, 504L}) {
        EXPECT_TRUE(retryable_http_status(status)) << status;
    }
    for (const long status : {200L, 206L, 400L, 401L, 403L, 404L, 412L, 416L, 501L}) {
        EXPECT_FALSE(retryable_http_status(status)) << status;
    }
}

TEST(S3RetryPolicy, DelaysDoubleWithinTheirJitterUpToTheCap) {
    EXPECT_EQ(retry_delay(1, 0.0), milliseconds(100));
    EXPECT_EQ(retry_delay(1, 0.999), milliseconds(199));
    EXPECT_EQ(retry_delay(2, 0.0), milliseconds(200));
    EXPECT_EQ(retry_delay(3, 0.5), milliseconds(600));
    EXPECT_EQ(retry_delay(10, 0.0), milliseconds(1000));
    EXPECT_EQ(retry_delay(60, 0.5), milliseconds(1500));
}

TEST(S3ResponseFields, ContentRange) {
    const auto range = parse_content_range(" bytes 100-199/5000\r\n");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 100u);
    EXPECT_EQ(range->last, 199u);
    EXPECT_EQ(range->total, 5000u);
    const auto unknown_total = parse_content_range("bytes 0-9/*");
    ASSERT_TRUE(unknown_total);
    EXPECT_EQ(unknown_total->total, 0u);
    for (const char* bad : {"", "bytes */5000", "bytes 9-0/10", "bytes 0-9/9", "items 0-9/10",
                            "bytes 0-9/10x", "bytes -1-9/10"}) {
        EXPECT_FALSE(parse_content_range(bad)) << bad;
    }
}

TEST(S3ResponseFields, HeaderFields) {
    struct Case {
        const char* line;
        bool is_field;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"ETag: \"abc\"\r\n", true, "etag", "\"abc\""},
        {"Content-Range:\tbytes 0-9/10 \r\n", true, "content-range", "bytes 0-9/10"},
        {"X-Empty:\r\n", true, "x-empty", ""},
        {"Location: http://host:9000/a\r\n", true, "location", "http://host:9000/a"},
        {"HTTP/1.1 206 Partial Content\r\n", false, "", ""},
        {"\r\n", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto field = parse_header_field(c.line);
        ASSERT_EQ(field.has_value(), c.is_field) << c.line;
        if (field) {
            EXPECT_EQ(field->name, c.name) << c.line;
            EXPECT_EQ(field->value, c.value) << c.line;
        }
    }
}

TEST(S3ResponseFields, ErrorCodeKeepsOnlyPlainCharacters) {
    EXPECT_EQ(s3_error_code("<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>x"
                            "</Message></Error>"),
              "NoSuchKey");
    EXPECT_EQ(s3_error_code("<Error><Code>Bad\nCode <b>&amp;</Code></Error>"), "BadCode");
    EXPECT_EQ(s3_error_code("<html>Service Unavailable</html>"), "");
    EXPECT_EQ(s3_error_code("<Code>" + std::string(100, 'A') + "</Code>"), std::string(64, 'A'));
}

TEST(S3TransferSettings, DefaultsAndVariables) {
    const S3TransferSettings defaults = read_s3_transfer_settings(map_environment({}));
    EXPECT_EQ(defaults.connect_timeout_seconds, 10);
    EXPECT_EQ(defaults.low_speed_time_seconds, 30);
    EXPECT_EQ(defaults.ca_bundle, "");
    const S3TransferSettings set =
        read_s3_transfer_settings(map_environment({{"GRIDMILL_S3_CONNECT_TIMEOUT", "3"},
                                                   {"GRIDMILL_S3_LOW_SPEED_TIME", "1"},
                                                   {"AWS_CA_BUNDLE", "/etc/ca.pem"}}));
    EXPECT_EQ(set.connect_timeout_seconds, 3);
    EXPECT_EQ(set.low_speed_time_seconds, 1);
    EXPECT_EQ(set.ca_bundle, "/etc/ca.pem");
}

TEST(S3TransferSettings, InvalidSecondsAreNamed) {
    for (const char* value : {"0", "-5", "1.5", "ten", "3 "}) {
        try {
            read_s3_transfer_settings(map_environment({{"GRIDMILL_S3_LOW_SPEED_TIME", value}}));
            ADD_FAILURE() << value;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "Invalid GRIDMILL_S3_LOW_SPEED_TIME: " + std::string(value));
        }
    }
}

}  // namespace
