#include "module/python_gil.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <pybind11/pybind11.h>

namespace gridmill::module {
namespace {

std::atomic<unsigned long> main_thread{0};

void retake(PyThreadState* state) {
    if (_Py_IsFinalizing() && PyThread_get_thread_ident() != main_thread.load()) {
        // The main thread is tearing the interpreter down; this (daemon) thread must not touch
        // it again. The process is about to exit.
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

void GilReleased::check_signals() {
    retake(state_);
    if (PyErr_CheckSignals() != 0) {
        pybind11::error_already_set error;
        state_ = PyEval_SaveThread();
        throw error;
    }
    state_ = PyEval_SaveThread();
}

}  // namespace gridmill::module
