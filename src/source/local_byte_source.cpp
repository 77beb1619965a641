/*
 * Serves bytes of a local file through one descriptor that stays open for the object's life. The
 * opener compares the descriptor's identity with the expected one before building the reader, so
 * later reads stay on that same file even if the path is renamed over. Reads either fill the whole
 * requested range or throw.
 */
#include "source/local_byte_source.hpp"
#include "source/source_errors.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace gridmill::source {
namespace {

class LocalByteSource final : public ByteSource {
  public:
    LocalByteSource(std::string path, int fd, uint64_t size)
        : path_(std::move(path)), fd_(fd), size_(size) {}
    ~LocalByteSource() override { ::close(fd_); }
    LocalByteSource(const LocalByteSource&) = delete;
    LocalByteSource& operator=(const LocalByteSource&) = delete;

    const std::string& path() const override { return path_; }
    bool fetches_over_network() const override { return false; }
    uint64_t size() const override { return size_; }

    void read(uint64_t offset, uint64_t count, uint8_t* out) const override {
        // Subtracting from size_ instead of adding offset and count keeps huge values from
        // wrapping past the check; the first test ensures the subtraction cannot underflow.
        if (offset > size_ || count > size_ - offset) {
            throw std::runtime_error("Read failed: " + path_ + ": bytes " + std::to_string(offset) +
                                     "-" + std::to_string(offset + count - 1) +
                                     " lie past the end of the file");
        }
        while (count > 0) {
            // pread takes its position as an argument and leaves the descriptor's own untouched,
            // so concurrent reads do not disturb each other. It may return fewer bytes than asked,
            // hence the loop.
            const ssize_t got = ::pread(fd_, out, count, off_t(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // The size was checked against the descriptor, so a short file here was cut
                // while it was being read.
                throw std::runtime_error(
                    "Read failed: " + path_ + ": " +
                    (got < 0 ? std::strerror(errno) : "unexpected end of file"));
            }
            out += got;
            offset += uint64_t(got);
            count -= uint64_t(got);
        }
    }

  private:
    std::string path_;
    int fd_;
    uint64_t size_;
};

}  // namespace

std::shared_ptr<const ByteSource> open_local_byte_source(const std::string& path,
                                                         const FileIdentity& expected) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A path that has vanished counts as a changed source, since the caller already holds an
        // identity for it.
        if (errno == ENOENT) {
            throw SourceChangedError(path);
        }
        throw std::runtime_error("Open failed: " + path + ": " + std::strerror(errno));
    }
    // No object owns the descriptor yet, so this path must close it itself.
    if (descriptor_identity(fd) != expected) {
        ::close(fd);
        throw SourceChangedError(path);
    }
    return std::make_shared<LocalByteSource>(path, fd, uint64_t(expected.size));
}

}  // namespace gridmill::source
