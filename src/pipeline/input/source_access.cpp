#include "pipeline/input/source_access.hpp"

#include "s3/environment.hpp"
#include "s3/s3_byte_source.hpp"
#include "s3/s3_location.hpp"
#include "s3/s3_transfer_settings.hpp"
#include "source/byte_source_prefix.hpp"

namespace gridmill::pipeline {
namespace {

// Enough for a cloud-optimised file's header and block tables in the opening request.
constexpr uint64_t kHeadBytes = 64 * 1024;

}  // namespace

std::shared_ptr<const SourceAccess> open_source_access(const std::string& path) {
    auto access = std::make_shared<SourceAccess>();
    access->path = path;
    access->gdal_path = path;
    if (!s3::is_s3_location(path)) {
        return access;
    }
    const s3::Environment environment = s3::process_environment();
    const s3::S3Location location = s3::parse_s3_location(path, environment);
    const s3::S3TransferSettings settings = s3::read_s3_transfer_settings(environment);
    s3::S3ObjectHead head = s3::read_s3_object_head(path, location, settings, kHeadBytes);
    std::shared_ptr<const source::ByteSource> object =
        s3::open_s3_byte_source(path, location, settings, head);
    // The header GDAL parses and the block tables come from the bytes this request brought.
    access->bytes = source::with_known_prefix(std::move(object), std::move(head.bytes));
    access->object_version = head.etag;
    access->registration = std::make_unique<source::VsiRegistration>(access->bytes, location.key);
    access->gdal_path = access->registration->path();
    return access;
}

}  // namespace gridmill::pipeline
