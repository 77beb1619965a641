/*
 * Builds a file's identity from stat or fstat, through one shared conversion so that both give
 * comparable values. check_same_file takes the identity again by path and compares all its fields.
 */
#include "source/file_identity.hpp"
#include "source/source_errors.hpp"

#include <stdexcept>

#include <sys/stat.h>

namespace gridmill::source {
namespace {

std::optional<FileIdentity> identity_of(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.device = uint64_t(status.st_dev);
    identity.inode = uint64_t(status.st_ino);
    identity.size = int64_t(status.st_size);
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    identity.modified_ns = int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return identity;
}

}  // namespace

std::optional<FileIdentity> local_file_identity(const std::string& path) {
    struct stat status {};
    if (path.starts_with("/vsi") || ::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return identity_of(status);
}

std::optional<FileIdentity> descriptor_identity(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return identity_of(status);
}

void check_same_file(const std::string& path, const std::optional<FileIdentity>& expected) {
    // A path that is gone or no longer a regular file yields nullopt, which differs from a set
    // `expected` and so throws too.
    if (expected && local_file_identity(path) != expected) {
        throw SourceChangedError(path);
    }
}

}  // namespace gridmill::source
