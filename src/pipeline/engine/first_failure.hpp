#pragma once
// The first exception raised by any of several worker threads; later ones are dropped.

#include <exception>
#include <mutex>

namespace gridmill::pipeline {

struct FirstFailure {
    void capture(std::exception_ptr error) {
        std::lock_guard guard(lock);
        if (!first) {
            first = error;
        }
    }
    void rethrow_if_any() const {
        if (first) {
            std::rethrow_exception(first);
        }
    }

    std::mutex lock;
    std::exception_ptr first;
};

}  // namespace gridmill::pipeline
