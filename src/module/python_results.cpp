// Bindings of the result objects that carry pixels back to Python.

#include <memory>

#include <pybind11/pybind11.h>

#include "module/python_bindings.hpp"
#include "module/raster_result.hpp"

namespace py = pybind11;

namespace gridmill::module {

void bind_results(py::module_& m) {
    py::class_<RasterResult, std::shared_ptr<RasterResult>>(m, "RasterResult")
        .def_property_readonly(
            "width", [](const RasterResult& r) { return r.width; }, "Output width in pixels.")
        .def_property_readonly(
            "height", [](const RasterResult& r) { return r.height; }, "Output height in pixels.")
        .def_property_readonly(
            "proj", [](const RasterResult& r) { return r.proj; }, "WKT coordinate reference system.");
}

}  // namespace gridmill::module
