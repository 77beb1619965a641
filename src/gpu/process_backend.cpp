#include "gpu/process_backend.hpp"

#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>

#include "gpu/backend_selection.hpp"
#include "gpu/cuda_probe.hpp"
#include "gpu/device.hpp"

namespace gridmill::gpu {
namespace {

std::mutex selection_mutex;
// Guarded by selection_mutex; forgotten in a forked child.
std::optional<BackendSelection> selection;
bool fallback_reported = false;
// Guarded by selection_mutex; kept in a forked child, which inherits the handlers.
bool fork_handlers_registered = false;

// Around fork() the mutex is held, so the child starts from a state no other thread was changing.
void hold_across_fork() {
    selection_mutex.lock();
}

void release_in_parent() {
    selection_mutex.unlock();
}

void forget_in_child() {
    selection.reset();
    fallback_reported = false;
    selection_mutex.unlock();
}

}  // namespace

Backend active_backend() {
    const std::lock_guard<std::mutex> lock(selection_mutex);
    if (!selection) {
        BackendSelection made =
            select_backend(parse_device_request(std::getenv("GRIDMILL_DEVICE")), probe_cuda);
        // Registered after the first probe: prepare handlers run in the reverse order of
        // registration, so ours waits for a selection in progress before any handler the CUDA
        // runtime may have registered while starting takes its own locks.
        if (!fork_handlers_registered) {
            if (pthread_atfork(hold_across_fork, release_in_parent, forget_in_child) != 0) {
                throw std::bad_alloc();
            }
            fork_handlers_registered = true;
        }
        selection = std::move(made);
    }
    return selection->backend;
}

std::string take_unreported_fallback_reason() {
    const std::lock_guard<std::mutex> lock(selection_mutex);
    if (!selection || fallback_reported) {
        return {};
    }
    fallback_reported = true;
    return selection->fallback_reason;
}

}  // namespace gridmill::gpu
