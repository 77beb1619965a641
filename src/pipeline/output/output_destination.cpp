#include "pipeline/output/output_destination.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>

#include <cpl_vsi.h>

namespace gridmill::pipeline {
namespace {

// The kernel's own limit on the links it follows while resolving one path.
constexpr int kMaxLinksFollowed = 40;
// A clash of two 64-bit random names is all but impossible; retrying bounds the worst case.
constexpr int kTemporaryNameAttempts = 8;

std::runtime_error cannot_create(const std::string& path, std::string_view reason = {}) {
    std::string message = "Cannot create output: " + path;
    if (!reason.empty()) {
        message.append(": ").append(reason);
    }
    return std::runtime_error(message);
}

// The folder part of a path with its final slash; empty for a bare name.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A hidden name of a short fixed length, so it fits in any folder where the final name fits.
std::string temporary_name(std::random_device& random) {
    char name[32];
    std::snprintf(name, sizeof name, ".gridmill-%08x%08x.tmp", random(), random());
    return name;
}

std::string read_link(const std::string& link, const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) == target.size()) {
        throw cannot_create(path);
    }
    target.resize(static_cast<size_t>(length));
    return target;
}

// The file that `path` finally names, following symbolic links as opening it for writing does.
// A dangling link names the file to create: GDAL, rasterio and cp all write through it, so a link
// set up to send outputs elsewhere works for the first output as for the later ones.
std::string follow_links(const std::string& path) {
    std::string current = path;
    for (int followed = 0;; ++followed) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return current;
        }
        if (followed == kMaxLinksFollowed) {
            throw cannot_create(path, "too many levels of symbolic links");
        }
        const std::string target = read_link(current, path);
        current = target.starts_with('/') ? target : folder_of(current) + target;
    }
}

// Creates the temporary file in `folder`. O_EXCL makes it this save's own even while other saves
// write to the same folder. A file that replaces another is readable by its owner alone until it
// is complete; a new file gets the mode any new file gets (0666 less the umask), as from GDAL.
std::string create_temporary_file(const std::string& folder, const std::string& path,
                                  bool replacing) {
    std::random_device random;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::string candidate = folder + temporary_name(random);
        const int file = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              replacing ? 0600 : 0666);
        if (file >= 0) {
            close(file);
            return candidate;
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            throw cannot_create(path, "folder not writable");
        }
        if (errno == ENOENT || errno == ENOTDIR) {
            const std::string named =
                folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
            throw cannot_create(path, "the folder " + named + " does not exist");
        }
        if (errno != EEXIST) {
            throw cannot_create(path, std::strerror(errno));
        }
    }
    throw cannot_create(path);
}

// GDAL's virtual file systems have neither links nor permission bits. /vsimem/ renames like a
// local folder; the others (object stores, archives) cannot, so they are written in place.
OutputDestination prepare_virtual_destination(const std::string& path) {
    if (!path.starts_with("/vsimem/")) {
        return {path, path, path, std::nullopt};
    }
    std::random_device random;
    return {path, path, folder_of(path) + temporary_name(random), std::nullopt};
}

}  // namespace

OutputDestination prepare_output_destination(const std::string& path) {
    if (path.starts_with("/vsi")) {
        return prepare_virtual_destination(path);
    }
    OutputDestination destination{path, follow_links(path), "", std::nullopt};
    const std::string& final_path = destination.final_path;
    if (final_path.empty() || final_path.ends_with('/')) {
        throw cannot_create(path);
    }
    struct stat status;
    if (stat(final_path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            throw cannot_create(path, "not a regular file");
        }
        // The effective user's right, as open() would judge it. Other failures (a read-only
        // file system) show up when the folder is written.
        if (faccessat(AT_FDCWD, final_path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
            throw cannot_create(path, "permission denied");
        }
        // Read, write and execute for owner, group and others; set-user-ID and the like are not
        // carried over to a new file.
        destination.replaced_mode = status.st_mode & 0777;
    }
    destination.write_path =
        create_temporary_file(folder_of(final_path), path, destination.replaced_mode.has_value());
    return destination;
}

void commit_output_destination(const OutputDestination& destination) {
    if (destination.write_path == destination.final_path) {
        return;
    }
    if (destination.replaced_mode &&
        chmod(destination.write_path.c_str(), *destination.replaced_mode) != 0) {
        throw cannot_create(destination.path);
    }
    if (VSIRename(destination.write_path.c_str(), destination.final_path.c_str()) != 0) {
        throw cannot_create(destination.path, std::strerror(errno));
    }
}

void discard_output_destination(const OutputDestination& destination) noexcept {
    VSIUnlink(destination.write_path.c_str());
}

}  // namespace gridmill::pipeline
