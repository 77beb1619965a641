// Python view of the device layer: the backend selection, and the warning when `auto` passes over
// a CUDA device that cannot be used.

#include <pybind11/pybind11.h>

#include <string>

#include "gpu/device.hpp"
#include "gpu/process_backend.hpp"
#include "module/python_bindings.hpp"

namespace gridmill::module {

void select_device_backend() {
    gpu::active_backend();
    const std::string reason = gpu::take_unreported_fallback_reason();
    if (reason.empty()) {
        return;
    }
    const std::string message = "CUDA device present but unusable, using the CPU: " + reason;
    // A warnings filter set to "error" turns the warning into an exception, raised as such.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) {
        throw pybind11::error_already_set();
    }
}

void bind_device(pybind11::module_& m) {
    m.def(
        "backend",
        [] {
            select_device_backend();
            return gpu::backend_name(gpu::active_backend());
        },
        "Return the device backend in use: 'cuda' or 'cpu'.");
}

}  // namespace gridmill::module
