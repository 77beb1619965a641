#pragma once
// Registration of the Python-visible classes, one function per group.

#include <pybind11/pybind11.h>

namespace gridmill::module {

void bind_chain(pybind11::module_& m);    // open() and Chain
void bind_results(pybind11::module_& m);  // RasterResult and ChunkQueue
void bind_device(pybind11::module_& m);   // backend()

}  // namespace gridmill::module
