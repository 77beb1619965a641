// The small decisions around each S3 request: which answers are retried and after how long, what
// Content-Range, error documents and other XML answers say, and the transfer settings read from
// the environment.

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

TEST(S3ResponseFields, XmlElementTextUnescapesEntities) {
    const std::string body =
        "<?xml version=\"1.0\"?><InitiateMultipartUploadResult><Key>a&amp;b</Key>"
        "<UploadId>x&lt;1&gt;&quot;&apos;&amp;amp;</UploadId><Empty></Empty>"
        "</InitiateMultipartUploadResult>";
    EXPECT_EQ(xml_element_text(body, "UploadId"), "x<1>\"'&amp;");
    EXPECT_EQ(xml_element_text(body, "Key"), "a&b");
    EXPECT_EQ(xml_element_text(body, "Empty"), "");
    EXPECT_FALSE(xml_element_text(body, "Bucket"));
    EXPECT_FALSE(xml_element_text("<UploadId>cut short", "UploadId"));
    EXPECT_EQ(xml_escape("\"etag&<>'\""), "&quot;etag&amp;&lt;&gt;&apos;&quot;");
    EXPECT_EQ(xml_element_text("<ETag>" + xml_escape("\"a&b\"") + "</ETag>", "ETag"), "\"a&b\"");
}

TEST(S3TransferSettings, DefaultsAndVariables) {
    const S3TransferSettings defaults = read_s3_transfer_settings(map_environment({}));
    EXPECT_EQ(defaults.connect_timeout_seconds, 10);
    EXPECT_EQ(defaults.low_speed_time_seconds, 30);
    EXPECT_EQ(defaults.ca_bundle, "");
    EXPECT_EQ(defaults.part_size_bytes, 16u << 20);
    const S3TransferSettings set =
        read_s3_transfer_settings(map_environment({{"GRIDMILL_S3_CONNECT_TIMEOUT", "3"},
                                                   {"GRIDMILL_S3_LOW_SPEED_TIME", "1"},
                                                   {"GRIDMILL_S3_PART_SIZE", "5"},
                                                   {"AWS_CA_BUNDLE", "/etc/ca.pem"}}));
    EXPECT_EQ(set.connect_timeout_seconds, 3);
    EXPECT_EQ(set.low_speed_time_seconds, 1);
    EXPECT_EQ(set.part_size_bytes, 5u << 20);
    EXPECT_EQ(set.ca_bundle, "/etc/ca.pem");
    EXPECT_EQ(read_s3_transfer_settings(map_environment({{"GRIDMILL_S3_PART_SIZE", "5120"}}))
                  .part_size_bytes,
              uint64_t(5120) << 20);
}

struct InvalidSetting {
    const char* name;
    const char* variable;
    const char* value;
};

class S3TransferSettingsInvalid : public testing::TestWithParam<InvalidSetting> {};

TEST_P(S3TransferSettingsInvalid, IsNamedWithItsValue) {
    const InvalidSetting setting = GetParam();
    try {
        read_s3_transfer_settings(map_environment({{setting.variable, setting.value}}));
        ADD_FAILURE() << setting.variable << "=" << setting.value;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Invalid " + std::string(setting.variable) + ": " + setting.value);
    }
}

const InvalidSetting invalid_settings[] = {
    {"SecondsZero", "GRIDMILL_S3_LOW_SPEED_TIME", "0"},
    {"SecondsNegative", "GRIDMILL_S3_LOW_SPEED_TIME", "-5"},
    {"SecondsFraction", "GRIDMILL_S3_LOW_SPEED_TIME", "1.5"},
    {"SecondsWord", "GRIDMILL_S3_LOW_SPEED_TIME", "ten"},
    {"SecondsTrailingSpace", "GRIDMILL_S3_LOW_SPEED_TIME", "3 "},
    // Below S3's smallest part, above its largest, or not whole MiB.
    {"PartBelowSmallest", "GRIDMILL_S3_PART_SIZE", "4"},
    {"PartAboveLargest", "GRIDMILL_S3_PART_SIZE", "5121"},
    {"PartFraction", "GRIDMILL_S3_PART_SIZE", "5.5"},
    {"PartWithUnit", "GRIDMILL_S3_PART_SIZE", "16M"},
};

INSTANTIATE_TEST_SUITE_P(Values, S3TransferSettingsInvalid, testing::ValuesIn(invalid_settings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
