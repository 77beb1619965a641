#pragma once
// The engines' two locks, shared by every execution in the process.

#include <mutex>

namespace gridmill::pipeline {

std::mutex& output_lock();    // serialises writes to an output band
std::mutex& progress_lock();  // serialises the progress printer

}  // namespace gridmill::pipeline
