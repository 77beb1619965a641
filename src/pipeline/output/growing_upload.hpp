#pragma once
// A plain GeoTIFF uploaded while it is written: its tiles are appended and never rewritten, so
// every part of a multipart upload after the first is final once the file has grown past it, and
// goes up while later tiles are still being computed. The first part (which holds the header) and
// the tail (the directory) go up once the file is finished. A file of one part is PUT whole.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "s3/s3_upload.hpp"

namespace gridmill::pipeline {

struct GrowingUpload {
    s3::S3UploadTarget target;
    std::string local_file;
    uint64_t part_bytes = 0;

    std::mutex lock;  // guards what follows
    std::condition_variable changed;
    uint64_t final_bytes = 0;    // bytes that will not change, from the first part's end on
    bool finished = false;       // the file is complete at `final_bytes`
    bool stop = false;           // give up: a failure or an interrupt
    bool done = false;           // the uploader has ended
    std::exception_ptr failure;  // the uploader's
    std::optional<s3::MultipartUpload> upload;
    std::thread uploader;
};

// Starts the uploader of `local_file`, whose size will stay under `size_bound` (which fixes the
// part size).
void start_growing_upload(GrowingUpload& growing, const s3::S3UploadTarget& target,
                          const std::string& local_file, uint64_t size_bound);

// The file's bytes below `end` are final (the header apart). Throws the uploader's failure, so
// that the execution writing the file stops.
void file_grew(GrowingUpload& growing, uint64_t end);

// The file is complete at `size`: uploads what is left and completes the object, calling
// `check_interrupt` (when set) between waits; what it throws stops and aborts the upload and is
// rethrown, as is any upload failure.
void finish_growing_upload(GrowingUpload& growing, uint64_t size,
                           const std::function<void()>& check_interrupt);

// Stops the uploader and aborts what it began; for the failures of the execution itself.
void abandon_growing_upload(GrowingUpload& growing) noexcept;

}  // namespace gridmill::pipeline
