#pragma once
// Which file a local path names right now: enough to tell a file replaced (renamed over, rewritten)
// from the one an execution inspected.

#include <cstdint>
#include <optional>
#include <string>

namespace gridmill::source {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch

    bool operator==(const FileIdentity&) const = default;
};

// What a version of a file is known by on every machine that mounts it: device numbers differ
// from host to host, inode, size and modification time do not.
struct FileVersion {
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;

    bool operator==(const FileVersion&) const = default;
};

inline FileVersion version_of(const FileIdentity& identity) {
    return FileVersion{identity.inode, identity.size, identity.modified_ns};
}

// The identity of the regular file at `path`; nullopt for GDAL virtual paths ("/vsi...") and for
// anything that is not a regular file on the local file system.
std::optional<FileIdentity> local_file_identity(const std::string& path);

// The identity of the file open on descriptor `fd`; nullopt when it cannot be read.
std::optional<FileIdentity> descriptor_identity(int fd);

// Throws SourceChangedError ("Source changed during execution: <path>") when `path` no longer names
// the file `expected` describes (nothing is checked when `expected` is empty).
void check_same_file(const std::string& path, const std::optional<FileIdentity>& expected);

}  // namespace gridmill::source
