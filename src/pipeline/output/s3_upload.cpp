/*
 * Runs a blocking upload while polling the caller's interrupt check, and turns the resulting
 * cancellation back into the exception that check threw.
 */
#include "pipeline/output/s3_upload.hpp"

#include <exception>

#include "s3/s3_file_upload.hpp"
#include "source/read_cancellation.hpp"

namespace gridmill::pipeline {

void upload_to_s3(const std::string& local_file, const s3::S3UploadTarget& target,
                  const std::function<void()>& check_interrupt) {
    if (!check_interrupt) {
        s3::upload_s3_file(local_file, target);
        return;
    }
    std::exception_ptr interrupt;
    try {
        const source::ReadCancellationScope cancellation([&] {
            try {
                check_interrupt();
                return false;
            } catch (...) {
                // The exception is kept here instead of passing through the upload code; returning
                // true asks for cancellation, which arrives below as ReadCancelled.
                interrupt = std::current_exception();
                return true;
            }
        });
        s3::upload_s3_file(local_file, target);
    } catch (const source::ReadCancelled&) {
        if (interrupt) {
            std::rethrow_exception(interrupt);  // the upload stopped only because of it
        }
        throw;
    }
}

}  // namespace gridmill::pipeline
