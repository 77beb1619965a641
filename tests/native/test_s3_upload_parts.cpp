// How an object is cut into upload parts, and how query parameters are encoded for requests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "s3/s3_upload.hpp"
#include "s3/uri_encode_path.hpp"

namespace {

using namespace gridmill::s3;

constexpr uint64_t mib = uint64_t(1) << 20;

struct PartCase {
    const char* name;
    uint64_t object_bytes;
    uint64_t preferred;
    uint64_t expected;
};

class UploadPartBytes : public testing::TestWithParam<PartCase> {};

TEST_P(UploadPartBytes, PreferredUnlessTooManyPartsWouldBeNeeded) {
    const PartCase c = GetParam();
    const uint64_t part = upload_part_bytes(c.object_bytes, c.preferred);
    EXPECT_EQ(part, c.expected);
    EXPECT_LE((c.object_bytes + part - 1) / part, s3_max_part_count);
    EXPECT_GE(part, c.preferred);
}

const PartCase part_cases[] = {
    {"Empty", 0, 16 * mib, 16 * mib},
    {"OneByte", 1, 16 * mib, 16 * mib},
    {"TwoParts", 17 * mib, 16 * mib, 16 * mib},
    // Exactly 10 000 parts of the preferred size still fit.
    {"MostParts", 10000 * 16 * mib, 16 * mib, 16 * mib},
    // One byte more needs larger parts: the next whole MiB.
    {"OneByteTooMany", 10000 * 16 * mib + 1, 16 * mib, 17 * mib},
    {"LargestObject", 5 * 1024 * 1024 * mib, 16 * mib, 525 * mib},
    {"SmallestParts", 100 * 1024 * mib, 5 * mib, 11 * mib},
};

INSTANTIATE_TEST_SUITE_P(Sizes, UploadPartBytes, testing::ValuesIn(part_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EncodingCase {
    const char* name;
    const char* text;
    const char* path;
    const char* component;
};

class UriEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(UriEncoding, PathKeepsSlashesAndDotsComponentKeepsDotsOnly) {
    const EncodingCase c = GetParam();
    EXPECT_EQ(uri_encode_path(c.text), c.path);
    EXPECT_EQ(uri_encode_component(c.text), c.component);
}

const EncodingCase encoding_cases[] = {
    {"DotSegments", "a/./b/../c.tif", "a/./b/../c.tif", "a%2F.%2Fb%2F..%2Fc.tif"},
    {"Base64", "VXBs+SUQ/x==", "VXBs%2BSUQ/x%3D%3D", "VXBs%2BSUQ%2Fx%3D%3D"},
    {"Unreserved", "a b~_-", "a%20b~_-", "a%20b~_-"},
    {"Utf8", "é", "%C3%A9", "%C3%A9"},
    {"Empty", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Texts, UriEncoding, testing::ValuesIn(encoding_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
