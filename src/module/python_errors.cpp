/*
 * Turns a C++ exception that leaves a binding into the matching Python exception. pybind11 hands
 * it to translate, which rethrows it so that the first fitting handler can build an instance of a
 * gridmill._errors class through raise_as and set it as the current error. An exception that no
 * handler takes leaves translate again and goes on to pybind11's other translators.
 */
#include "module/python_errors.hpp"

#include <exception>
#include <stdexcept>

#include "algebra/expression_error.hpp"
#include "gpu/cuda_error.hpp"
#include "runtime/memory_budget_error.hpp"
#include "s3/s3_error.hpp"
#include "source/source_errors.hpp"

namespace py = pybind11;

namespace gridmill::module {
namespace {

// Raises an instance of gridmill._errors.<name>(message, extra...) as the current Python error.
template <typename... Extra>
void raise_as(const char* name, const char* message, Extra... extra) {
    const py::object type = py::module_::import("gridmill._errors").attr(name);
    const py::object error = type(message, extra...);
    // PyErr_SetObject takes its own references, so both locals may be released on return.
    PyErr_SetObject(type.ptr(), error.ptr());
}

void translate(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const py::builtin_exception&) {
        // builtin_exception derives from std::runtime_error, so without this handler, ahead of the
        // others, a ValueError would end up as GridmillError.
        throw;  // pybind11's own: ValueError, TypeError, ...
    } catch (const source::SourceChangedError& e) {
        raise_as("SourceChangedError", e.what());
    } catch (const source::CorruptBlockError& e) {
        raise_as("CorruptBlockError", e.what());
    } catch (const source::InputNotSupportedError& e) {
        raise_as("InputNotSupportedError", e.what());
    } catch (const s3::S3Error& e) {
        // Status 0 stands for an error without an HTTP status and reaches Python as None.
        raise_as("S3Error", e.what(),
                 e.status != 0 ? py::object(py::int_(e.status)) : py::object(py::none()));
    } catch (const runtime::MemoryBudgetError& e) {
        raise_as("MemoryBudgetError", e.what());
    } catch (const gpu::CudaError& e) {
        raise_as("CudaError", e.what());
    } catch (const algebra::ExpressionRangeError& e) {
        raise_as("ExpressionRangeError", e.what(), e.column);
    } catch (const algebra::ExpressionError& e) {
        raise_as("ExpressionError", e.what(), e.column);
    } catch (const std::runtime_error& e) {
        raise_as("GridmillError", e.what());
    }
}

}  // namespace

void register_error_translation() {
    py::register_exception_translator(translate);
}

}  // namespace gridmill::module
