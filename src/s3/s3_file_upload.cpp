#include "s3/s3_file_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "source/read_cancellation.hpp"

namespace gridmill::s3 {

namespace {

// Parts in flight at once: a single connection leaves most of a link's (and a server's) speed
// unused; each thread holds one part in memory.
constexpr uint32_t upload_threads = 4;
// Longest wait of the calling thread before it asks whether the execution has stopped.
constexpr auto poll_interval = std::chrono::milliseconds(100);

struct OpenFile {
    int descriptor = -1;
    ~OpenFile() {
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
};

[[noreturn]] void throw_unreadable(const std::string& local_file, const S3UploadTarget& target) {
    throw std::runtime_error("S3 upload failed: " + target.destination + ": cannot read " +
                             local_file);
}

// Fills `bytes` from the file at `offset`; threads may read one descriptor at once.
void read_at(int descriptor, uint64_t offset, std::vector<uint8_t>& bytes,
             const std::string& local_file, const S3UploadTarget& target) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count =
            pread(descriptor, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (count <= 0) {
            throw_unreadable(local_file, target);
        }
        done += size_t(count);
    }
}

// What the threads of one multipart upload share.
struct PartWork {
    const MultipartUpload& upload;
    const std::string& local_file;
    int descriptor;
    uint64_t size;
    uint64_t part_bytes;
    uint32_t part_count;

    std::mutex lock{};
    std::condition_variable finished{};
    uint32_t next_index = 0;
    int running = 0;
    std::vector<UploadedPart> parts{};
    std::exception_ptr failure{};  // the first one
    std::atomic<bool> stop{false};
};

void upload_parts_of(PartWork& work) {
    const source::ReadCancellationScope cancellation([&work] { return work.stop.load(); });
    const std::unique_ptr<CurlSession> session = make_curl_session(1);
    std::vector<uint8_t> bytes;
    for (;;) {
        uint32_t index = 0;
        {
            const std::lock_guard guard(work.lock);
            if (work.stop || work.next_index == work.part_count) {
                return;
            }
            index = work.next_index++;
        }
        const uint64_t offset = uint64_t(index) * work.part_bytes;
        bytes.resize(std::min(work.part_bytes, work.size - offset));
        read_at(work.descriptor, offset, bytes, work.local_file, work.upload.target);
        UploadedPart part = upload_part(*session, work.upload, index + 1, bytes);
        const std::lock_guard guard(work.lock);
        work.parts.push_back(std::move(part));
    }
}

// Uploads every part from a few threads while this one waits, asking between waits whether the
// execution has stopped (it may only be asked on this thread). Throws the first failure, or
// source::ReadCancelled.
std::vector<UploadedPart> upload_all_parts(PartWork& work) {
    const uint32_t count = std::min(upload_threads, work.part_count);
    std::vector<std::thread> threads;
    bool cancelled = false;
    try {
        for (uint32_t t = 0; t < count; ++t) {
            {
                const std::lock_guard guard(work.lock);
                ++work.running;
            }
            threads.emplace_back([&work] {
                try {
                    upload_parts_of(work);
                } catch (...) {
                    const std::lock_guard guard(work.lock);
                    if (!work.failure) {
                        work.failure = std::current_exception();
                    }
                    work.stop = true;
                }
                const std::lock_guard guard(work.lock);
                --work.running;
                work.finished.notify_all();
            });
        }
    } catch (...) {
        // A thread could not be started: the one counted for it never runs.
        const std::lock_guard guard(work.lock);
        if (!work.failure) {
            work.failure = std::current_exception();
        }
        --work.running;
        work.stop = true;
    }
    std::unique_lock guard(work.lock);
    while (!work.finished.wait_for(guard, poll_interval, [&work] { return work.running == 0; })) {
        guard.unlock();
        if (!cancelled && source::read_cancelled()) {
            cancelled = true;
            work.stop = true;
        }
        guard.lock();
    }
    guard.unlock();
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (cancelled) {
        throw source::ReadCancelled();
    }
    if (work.failure) {
        std::rethrow_exception(work.failure);
    }
    return std::move(work.parts);
}

}  // namespace

void upload_s3_file(const std::string& local_file, const S3UploadTarget& target) {
    OpenFile file{open(local_file.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat status {};
    if (file.descriptor < 0 || fstat(file.descriptor, &status) != 0) {
        throw_unreadable(local_file, target);
    }
    const auto size = uint64_t(status.st_size);
    if (size <= target.settings.part_size_bytes) {
        std::vector<uint8_t> bytes(size);
        read_at(file.descriptor, 0, bytes, local_file, target);
        put_s3_object(*make_curl_session(1), target, bytes);
        return;
    }
    const std::unique_ptr<CurlSession> session = make_curl_session(1);
    const MultipartUpload upload = begin_multipart_upload(*session, target);
    try {
        const uint64_t part_bytes = upload_part_bytes(size, target.settings.part_size_bytes);
        PartWork work{upload, local_file, file.descriptor,
                      size,   part_bytes, uint32_t((size + part_bytes - 1) / part_bytes)};
        complete_multipart_upload(*session, upload, upload_all_parts(work));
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
