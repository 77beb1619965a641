#include "module/python_gil.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <pybind11/pybind11.h>

#include "runtime/execution_registry.hpp"

namespace gridmill::module {
namespace {

std::atomic<unsigned long> main_thread{0};

void retake(PyThreadState* state) {
    // From the exit hook on (it stops every execution before the interpreter finalises), and
    // while the main thread tears the interpreter down, another thread must not touch it again:
    // the process is about to exit.
    const bool exiting = _Py_IsFinalizing() || runtime::exit_requested();
    if (exiting && PyThread_get_thread_ident() != main_thread.load()) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    PyEval_RestoreThread(state);
}

}  // namespace

void remember_main_thread(unsigned long ident) {
    main_thread.store(ident);
}

GilReleased::GilReleased() : state_(PyEval_SaveThread()) {}

GilReleased::~GilReleased() noexcept(false) {
    retake(state_);
}

void GilReleased::relock() {
    // The caller is inside an execution, which the exit hook waits for: it must end (and remove
    // what it wrote) rather than wait in retake for the process to exit.
    if (runtime::exit_requested()) {
        runtime::throw_stopped_by_exit();
    }
    retake(state_);
}

void GilReleased::check_signals() {
    relock();
    if (PyErr_CheckSignals() != 0) {
        pybind11::error_already_set error;
        state_ = PyEval_SaveThread();
        throw error;
    }
    state_ = PyEval_SaveThread();
}

}  // namespace gridmill::module
