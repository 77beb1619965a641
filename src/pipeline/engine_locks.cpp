/*
 * Function-local statics construct each mutex on first use, even under concurrent first calls.
 */
#include "pipeline/engine_locks.hpp"

namespace gridmill::pipeline {

std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

std::mutex& progress_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace gridmill::pipeline
