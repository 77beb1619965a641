// Bindings of the result objects that carry pixels back to Python.

#include <chrono>
#include <cstring>
#include <memory>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "module/python_bindings.hpp"
#include "module/python_gil.hpp"
#include "pipeline/chunk_queue.hpp"
#include "pipeline/raster_result.hpp"

namespace py = pybind11;

namespace gridmill::module {
namespace {

using pipeline::Chunk;
using pipeline::ChunkQueue;
using pipeline::RasterResult;

py::array_t<float> copy_pixels(const RasterResult& result) {
    py::array_t<float> array({py::ssize_t(result.height), py::ssize_t(result.width)});
    float* destination = array.mutable_data();
    {
        GilReleased unlocked;
        std::memcpy(destination, result.data.get(), result.pixel_count() * sizeof(float));
    }
    return array;
}

// The chunk's buffer becomes the array's memory; a capsule owns it until the array is gone.
py::array_t<float> adopt_pixels(std::vector<float>&& pixels, int32_t height, int32_t width) {
    auto* owned = new std::vector<float>(std::move(pixels));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<float>*>(p); });
    return py::array_t<float>({py::ssize_t(height), py::ssize_t(width)}, owned->data(), owner);
}

// Waits without the interpreter lock, in short steps so that Ctrl-C interrupts the wait.
py::object next_chunk(ChunkQueue& queue) {
    {
        GilReleased unlocked;
        while (!queue.wait_ready(std::chrono::milliseconds(100))) {
            unlocked.check_signals();
        }
    }
    std::optional<Chunk> chunk = queue.pop();
    if (!chunk) {
        return py::none();
    }
    py::dict dict;
    dict["y_offset"] = chunk->y_offset;
    dict["width"] = chunk->width;
    dict["height"] = chunk->height;
    dict["data"] = adopt_pixels(std::move(chunk->data), chunk->height, chunk->width);
    return dict;
}

}  // namespace

void bind_results(py::module_& m) {
    py::class_<RasterResult, std::shared_ptr<RasterResult>>(m, "RasterResult")
        .def_property_readonly(
            "width", [](const RasterResult& r) { return r.width; }, "Output width in pixels.")
        .def_property_readonly(
            "height", [](const RasterResult& r) { return r.height; }, "Output height in pixels.")
        .def_property_readonly(
            "proj", [](const RasterResult& r) { return r.proj; },
            "WKT coordinate reference system.")
        .def("data", &copy_pixels, "Return pixel data as a (height, width) float32 numpy array.");

    py::class_<ChunkQueue, std::shared_ptr<ChunkQueue>>(m, "ChunkQueue")
        .def("next", &next_chunk,
             "Return the next chunk dict {y_offset, width, height, data} or None at EOF.");
}

}  // namespace gridmill::module
