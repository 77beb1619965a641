#pragma once
// Native work without the interpreter lock, safe at interpreter exit and interruptible by Ctrl-C.

#include <Python.h>

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "source/read_cancellation.hpp"

namespace gridmill::module {

// Releases the interpreter lock for its lifetime. Re-taking the lock while the interpreter is
// finalising would end a daemon thread with a forced unwind (std::terminate in the middle of our
// frames); such a thread instead waits for the process to exit, so exit ends normally.
class GilReleased {
  public:
    GilReleased();
    ~GilReleased() noexcept(false);
    GilReleased(const GilReleased&) = delete;
    GilReleased& operator=(const GilReleased&) = delete;

    // Briefly re-takes the lock to run Python's signal handlers; throws pybind11::error_already_set
    // with their exception (KeyboardInterrupt). Once the interpreter has begun to exit, throws
    // "Execution stopped: the interpreter is exiting" instead, without the lock. Call from the
    // thread that made this object.
    void check_signals();

    // Briefly re-takes the lock to run `work` (which may call Python) and rethrows what it throws
    // once the lock is released again. Call from the thread that made this object.
    template <typename Work>
    void call_locked(Work&& work) {
        relock();
        try {
            work();
        } catch (...) {
            state_ = PyEval_SaveThread();
            throw;
        }
        state_ = PyEval_SaveThread();
    }

  private:
    // Re-takes the lock, or throws "Execution stopped" once the interpreter has begun to exit.
    void relock();

    PyThreadState* state_;
};

// Runs work(unlocked) with the interpreter lock released and returns its result. What it throws is
// rethrown only once the lock is held again: the lock is never re-taken while an exception
// unwinds, where the end of a daemon thread at interpreter exit would end the whole process.
// Reads this thread makes while waiting on the network give up at Ctrl-C, which is then raised.
template <typename Work>
auto without_gil(Work&& work) -> std::invoke_result_t<Work, GilReleased&> {
    using Result = std::invoke_result_t<Work, GilReleased&>;
    std::exception_ptr error;
    std::exception_ptr interrupt;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    {
        GilReleased unlocked;
        source::ReadCancellationScope cancellation([&] {
            try {
                unlocked.check_signals();
                return false;
            } catch (const std::exception&) {  // KeyboardInterrupt, or the interpreter's exit
                interrupt = std::current_exception();
                return true;
            }
        });
        try {
            if constexpr (std::is_void_v<Result>) {
                work(unlocked);
            } else {
                result.emplace(work(unlocked));
            }
        } catch (const abi::__forced_unwind&) {
            throw;  // the thread itself is ending
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (interrupt) {
        std::rethrow_exception(interrupt);  // the reads it cancelled failed only because of it
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<Result>) {
        return std::move(*result);
    }
}

// Records the interpreter's main thread (the one that finalises it), by its thread ident.
void remember_main_thread(unsigned long ident);

// The interpreter lock is held by this thread.
inline bool gil_held() {
    return PyGILState_Check() != 0;
}

}  // namespace gridmill::module
