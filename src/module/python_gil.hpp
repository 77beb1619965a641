#pragma once
// Native work without the interpreter lock, safe at interpreter exit and interruptible by Ctrl-C.

#include <Python.h>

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
    // with their exception (KeyboardInterrupt). Call from the thread that made this object.
    void check_signals();

  private:
    PyThreadState* state_;
};

// Records the interpreter's main thread (the one that finalises it), by its thread ident.
void remember_main_thread(unsigned long ident);

// The interpreter lock is held by this thread.
inline bool gil_held() {
    return PyGILState_Check() != 0;
}

}  // namespace gridmill::module
