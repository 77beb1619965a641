#include "s3/s3_file_upload.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

namespace gridmill::s3 {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void throw_unreadable(const std::string& local_file, const S3UploadTarget& target) {
    throw std::runtime_error("S3 upload failed: " + target.destination + ": cannot read " +
                             local_file);
}

// Fills `bytes` from the file's current position.
void read_exactly(std::FILE* file, std::vector<uint8_t>& bytes, const std::string& local_file,
                  const S3UploadTarget& target) {
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        throw_unreadable(local_file, target);
    }
}

void upload_parts(CurlSession& session, std::FILE* file, uint64_t size,
                  const MultipartUpload& upload, const std::string& local_file) {
    const uint64_t part_bytes = upload_part_bytes(size, upload.target.settings.part_size_bytes);
    std::vector<UploadedPart> parts;
    std::vector<uint8_t> bytes;
    for (uint64_t offset = 0; offset < size; offset += part_bytes) {
        bytes.resize(std::min(part_bytes, size - offset));
        read_exactly(file, bytes, local_file, upload.target);
        parts.push_back(upload_part(session, upload, uint32_t(parts.size() + 1), bytes));
    }
    complete_multipart_upload(session, upload, std::move(parts));
}

}  // namespace

void upload_s3_file(const std::string& local_file, const S3UploadTarget& target) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(local_file.c_str(), "rb"));
    struct stat status {};
    if (!file || fstat(fileno(file.get()), &status) != 0) {
        throw_unreadable(local_file, target);
    }
    const auto size = uint64_t(status.st_size);
    const std::unique_ptr<CurlSession> session = make_curl_session(1);
    if (size <= target.settings.part_size_bytes) {
        std::vector<uint8_t> bytes(size);
        read_exactly(file.get(), bytes, local_file, target);
        put_s3_object(*session, target, bytes);
        return;
    }
    const MultipartUpload upload = begin_multipart_upload(*session, target);
    try {
        upload_parts(*session, file.get(), size, upload, local_file);
    } catch (...) {
        try {
            abort_multipart_upload(*session, upload);
        } catch (const std::exception&) {
            // The failure that stopped the upload is the one to report.
        }
        throw;
    }
}

}  // namespace gridmill::s3
