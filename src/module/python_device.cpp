// Python view of the device layer.

#include <pybind11/pybind11.h>

#include "gpu/device.hpp"
#include "module/python_bindings.hpp"

namespace gridmill::module {

void bind_device(pybind11::module_& m) {
    m.def(
        "backend", [] { return gpu::backend_name(gpu::active_backend()); },
        "Return the device backend in use: 'cuda' or 'cpu'.");
}

}  // namespace gridmill::module
