/*
 * Tracks, per thread, the stop callback of the innermost scope; each scope restores the one before
 * it, so scopes must end in reverse order.
 */
#include "source/read_cancellation.hpp"

namespace gridmill::source {
namespace {

thread_local const std::function<bool()>* current = nullptr;

}  // namespace

ReadCancellationScope::ReadCancellationScope(std::function<bool()> stopped)
    : stopped_(std::move(stopped)), previous_(current) {
    current = &stopped_;
}

ReadCancellationScope::~ReadCancellationScope() {
    current = previous_;
}

bool read_cancelled() {
    return current && (*current)();
}

}  // namespace gridmill::source
