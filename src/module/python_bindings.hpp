#pragma once
// Registration of the Python-visible names, one function per group, and the device selection
// that the bindings which execute make first.

#include <memory>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "module/python_constructed.hpp"
#include "pipeline/output/raster_result.hpp"
#include "pipeline/pixel_type.hpp"

namespace gridmill::module {

void bind_chain(pybind11::module_& m);    // open() and Chain
void bind_results(pybind11::module_& m);  // RasterResult and ChunkQueue
void bind_device(pybind11::module_& m);   // backend()

// Makes the process's device backend selection if it is not made yet and, the first time in the
// process that `auto` passed over a CUDA device present but unusable, issues a RuntimeWarning
// saying why. Call with the interpreter lock held, before an execution starts its threads, so the
// warning reaches the caller. Raises the selection's errors, and the warning where a warnings
// filter turns it into an exception (as pybind11::error_already_set).
void select_device_backend();

// The result's pixels as an array of its shape and dtype that owns the result: no copy.
pybind11::array result_pixels(std::shared_ptr<pipeline::RasterResult> result);

// NumPy's dtype for pixels of `type`, and the type a `dtype=` argument names (a name such as
// "uint16", a NumPy dtype or scalar type). Throws ValueError "Unknown dtype ..." for others.
pybind11::dtype numpy_dtype(pipeline::PixelType type);
pipeline::PixelType pixel_type_argument(const pybind11::handle& dtype);

}  // namespace gridmill::module
