#pragma once
// Lets a read that waits on the network give up when the execution it serves stops (Ctrl-C, a
// failure elsewhere, interpreter exit): an engine points each worker thread at its stop signal,
// and readers ask between waits.

#include <functional>
#include <stdexcept>

namespace gridmill::source {

struct ReadCancelled : std::runtime_error {
    ReadCancelled() : std::runtime_error("read cancelled: the execution stopped") {}
};

// While it lives, read_cancelled() on this thread asks `stopped`.
class ReadCancellationScope {
  public:
    explicit ReadCancellationScope(std::function<bool()> stopped);
    ~ReadCancellationScope();
    ReadCancellationScope(const ReadCancellationScope&) = delete;
    ReadCancellationScope& operator=(const ReadCancellationScope&) = delete;

  private:
    std::function<bool()> stopped_;
    const std::function<bool()>* previous_;
};

// Whether the execution this thread reads for has stopped; false outside any scope.
bool read_cancelled();

}  // namespace gridmill::source
