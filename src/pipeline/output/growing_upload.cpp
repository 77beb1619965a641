/*
 * Runs one background thread that sends a local file to S3 while another thread is still writing
 * it. The writer starts the upload, reports growth as it goes, and ends with either the finishing
 * or the abandoning call. Progress and outcome pass between the two threads through fields guarded
 * by one mutex, with a condition variable to wake whichever side is waiting. A failed or stopped
 * multipart upload is aborted by the caller's thread, after the uploader has been joined.
 */
#include "pipeline/output/growing_upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "source/read_cancellation.hpp"

namespace gridmill::pipeline {
namespace {

// The longest wait between two interrupt checks while the upload finishes; the uploader's end
// wakes the wait sooner.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

struct Descriptor {
    int value = -1;
    ~Descriptor() {
        if (value >= 0) {
            close(value);
        }
    }
};

// Loops because pread may return fewer bytes than asked. Reaching the end of the file early counts
// as a failure, since callers ask only for bytes already reported as written.
std::vector<uint8_t> read_range(const GrowingUpload& growing, int descriptor, uint64_t offset,
                                uint64_t count) {
    std::vector<uint8_t> bytes(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t got =
            pread(descriptor, bytes.data() + done, count - done, off_t(offset + done));
        if (got <= 0) {
            throw std::runtime_error("S3 upload failed: " + growing.target.destination +
                                     ": cannot read " + growing.local_file);
        }
        done += size_t(got);
    }
    return bytes;
}

// Part `number` (from 1) of the file, as far as `size` reaches.
std::vector<uint8_t> part_of(const GrowingUpload& growing, int descriptor, uint32_t number,
                             uint64_t size) {
    // With parts of 10 bytes and a size of 25, part 3 starts at 20 and holds 5 bytes. The size
    // must reach past the part's start, or the unsigned subtraction would wrap.
    const uint64_t offset = uint64_t(number - 1) * growing.part_bytes;
    return read_range(growing, descriptor, offset, std::min(growing.part_bytes, size - offset));
}

void upload_while_growing(GrowingUpload& growing) {
    // The callback takes the lock itself, so this thread must not hold it during S3 calls; those
    // below are made outside the locked blocks.
    const source::ReadCancellationScope cancellation([&growing] {
        const std::lock_guard guard(growing.lock);
        return growing.stop;
    });
    const std::unique_ptr<s3::CurlSession> session = s3::make_curl_session(1);
    Descriptor file{open(growing.local_file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.value < 0) {
        throw std::runtime_error("S3 upload failed: " + growing.target.destination +
                                 ": cannot read " + growing.local_file);
    }
    std::vector<s3::UploadedPart> parts;
    uint32_t next = 2;  // the first part holds the header, which is written last
    for (;;) {
        bool finished = false;
        uint64_t size = 0;
        {
            std::unique_lock guard(growing.lock);
            // Part 2 of 10-byte parts is ready once 20 bytes are final. A stop is looked at first,
            // so it wins even over a finished file.
            growing.changed.wait(guard, [&] {
                return growing.stop || growing.finished ||
                       growing.final_bytes >= uint64_t(next) * growing.part_bytes;
            });
            if (growing.stop) {
                return;
            }
            finished = growing.finished;
            size = growing.final_bytes;
        }
        if (finished && !growing.upload && size <= growing.part_bytes) {
            s3::put_s3_object(*session, growing.target, read_range(growing, file.value, 0, size));
            return;
        }
        // Begun only when there is certain to be more than one part. The network call runs without
        // the lock, so the writer is not held up, and the result is stored at once so that a later
        // failure can still be aborted.
        if (!growing.upload) {
            s3::MultipartUpload upload = s3::begin_multipart_upload(*session, growing.target);
            const std::lock_guard guard(growing.lock);
            growing.upload = std::move(upload);
        }
        if (!finished) {
            parts.push_back(s3::upload_part(*session, *growing.upload, next,
                                            part_of(growing, file.value, next, size)));
            ++next;
            continue;
        }
        // Rounds up: 25 bytes in parts of 10 give 3 parts, and 20 bytes give 2. The loop then
        // sends whatever was not yet sent, the short tail included.
        const auto last = uint32_t((size + growing.part_bytes - 1) / growing.part_bytes);
        for (; next <= last; ++next) {
            parts.push_back(s3::upload_part(*session, *growing.upload, next,
                                            part_of(growing, file.value, next, size)));
        }
        parts.push_back(
            s3::upload_part(*session, *growing.upload, 1, part_of(growing, file.value, 1, size)));
        s3::complete_multipart_upload(*session, *growing.upload, std::move(parts));
        return;
    }
}

// Call this only once the uploader has ended: it reads the upload without the lock, and it opens
// its own session because the uploader's went with its thread.
void abort_begun(GrowingUpload& growing) noexcept {
    if (!growing.upload) {
        return;
    }
    try {
        s3::abort_multipart_upload(*s3::make_curl_session(1), *growing.upload);
    } catch (const std::exception&) {
        // The failure that stopped the upload is the one to report.
    }
}

void stop_uploader(GrowingUpload& growing) noexcept {
    {
        const std::lock_guard guard(growing.lock);
        // Set under the lock so that the uploader cannot miss the wake-up between testing its
        // condition and going to sleep.
        growing.stop = true;
    }
    growing.changed.notify_all();
    // Makes this harmless when no thread was started or it was already joined.
    if (growing.uploader.joinable()) {
        growing.uploader.join();
    }
}

}  // namespace

void start_growing_upload(GrowingUpload& growing, const s3::S3UploadTarget& target,
                          const std::string& local_file, uint64_t size_bound) {
    // These three are set before the thread starts and are read there without the lock, so they
    // must not change while it runs. The thread keeps a reference to the struct, which must stay
    // in place until the join.
    growing.target = target;
    growing.local_file = local_file;
    growing.part_bytes = s3::upload_part_bytes(size_bound, target.settings.part_size_bytes);
    growing.uploader = std::thread([&growing] {
        std::exception_ptr failure;
        // An exception leaving the thread would end the process, so it is kept for the writer to
        // rethrow.
        try {
            upload_while_growing(growing);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard guard(growing.lock);
            growing.failure = failure;
            growing.done = true;
        }
        growing.changed.notify_all();
    });
}

void file_grew(GrowingUpload& growing, uint64_t end) {
    {
        const std::lock_guard guard(growing.lock);
        if (growing.failure) {
            std::rethrow_exception(growing.failure);
        }
        // Reports may come out of order: after 30, an end of 20 leaves the mark at 30.
        growing.final_bytes = std::max(growing.final_bytes, end);
    }
    growing.changed.notify_all();
}

void finish_growing_upload(GrowingUpload& growing, uint64_t size,
                           const std::function<void()>& check_interrupt) {
    {
        const std::lock_guard guard(growing.lock);
        growing.final_bytes = size;
        growing.finished = true;
    }
    growing.changed.notify_all();
    try {
        std::unique_lock guard(growing.lock);
        while (!growing.changed.wait_for(guard, kPollInterval, [&] { return growing.done; })) {
            // The uploader needs the lock to make progress, so it is free while the callback runs.
            guard.unlock();
            if (check_interrupt) {
                check_interrupt();
            }
            guard.lock();
        }
    } catch (...) {
        abandon_growing_upload(growing);
        throw;
    }
    // Once joined, the thread can no longer touch the failure or the upload, so both are read
    // without the lock.
    growing.uploader.join();
    if (growing.failure) {
        abort_begun(growing);
        std::rethrow_exception(growing.failure);
    }
}

void abandon_growing_upload(GrowingUpload& growing) noexcept {
    // Joining first ensures that no part is still being sent when the abort goes out.
    stop_uploader(growing);
    abort_begun(growing);
}

}  // namespace gridmill::pipeline
