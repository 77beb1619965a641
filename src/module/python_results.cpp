// Bindings of the result objects that carry pixels back to Python.

#include <chrono>
#include <cstring>
#include <memory>

#include <ogr_spatialref.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "module/python_bindings.hpp"
#include "module/python_gil.hpp"
#include "pipeline/output/chunk_queue.hpp"
#include "pipeline/output/raster_result.hpp"

namespace py = pybind11;

namespace gridmill::module {
namespace {

using pipeline::Chunk;
using pipeline::ChunkQueue;
using pipeline::RasterResult;

py::array_t<float> copy_pixels(const RasterResult& result) {
    py::array_t<float> array({py::ssize_t(result.height), py::ssize_t(result.width)});
    float* destination = array.mutable_data();
    without_gil([&](GilReleased&) {
        std::memcpy(destination, result.data.get(), result.pixel_count() * sizeof(float));
    });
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
    without_gil([&](GilReleased& unlocked) {
        while (!queue.wait_ready(std::chrono::milliseconds(100))) {
            unlocked.check_signals();
        }
    });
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

// The iterator protocol over next(): StopIteration where next() returns None.
py::object next_or_stop(ChunkQueue& queue) {
    py::object chunk = next_chunk(queue);
    if (chunk.is_none()) {
        throw py::stop_iteration();
    }
    return chunk;
}

// The name of a CRS given as WKT ("WGS 84 / UTM zone 33N"), or "no CRS".
std::string crs_name(const std::string& wkt) {
    OGRSpatialReference crs;
    if (wkt.empty() || crs.importFromWkt(wkt.c_str()) != OGRERR_NONE || !crs.GetName()) {
        return wkt.empty() ? "no CRS" : "an unnamed CRS";
    }
    return std::string("CRS ") + crs.GetName();
}

std::string result_repr(const RasterResult& result) {
    return "<gridmill.RasterResult " + std::to_string(result.width) + " x " +
           std::to_string(result.height) + " float32, " + crs_name(result.proj) + ">";
}

std::string queue_repr(ChunkQueue& queue) {
    std::lock_guard<std::mutex> held(queue.lock);
    const std::string ready = std::to_string(queue.items.size()) + " of " +
                              std::to_string(queue.capacity) + " chunks ready";
    const char* state = !queue.done ? "running" : queue.error ? "failed" : "finished";
    return "<gridmill.ChunkQueue " + ready + ", " + state + ">";
}

// Width, height, CRS, geotransform and the pixels as bytes: all a result holds.
py::tuple result_state(const RasterResult& result) {
    return py::make_tuple(result.width, result.height, result.proj, result.geotransform,
                          py::bytes(reinterpret_cast<const char*>(result.data.get()),
                                    result.pixel_count() * sizeof(float)));
}

std::shared_ptr<RasterResult> result_from_state(const py::tuple& state) {
    auto result = std::make_shared<RasterResult>();
    try {
        result->width = state[0].cast<int32_t>();
        result->height = state[1].cast<int32_t>();
        result->proj = state[2].cast<std::string>();
        result->geotransform = state[3].cast<std::array<double, 6>>();
        const std::string pixels = state[4].cast<std::string>();
        if (result->width < 0 || result->height < 0 ||
            pixels.size() != result->pixel_count() * sizeof(float)) {
            throw py::value_error();
        }
        result->data.reset(new float[result->pixel_count()]);
        std::memcpy(result->data.get(), pixels.data(), pixels.size());
    } catch (const std::exception&) {
        throw py::value_error("Not the state of a gridmill RasterResult");
    }
    return result;
}

}  // namespace

py::array_t<float> result_pixels(std::shared_ptr<RasterResult> result) {
    float* pixels = result->data.get();
    const py::ssize_t height = result->height, width = result->width;
    auto* owned = new std::shared_ptr<RasterResult>(std::move(result));
    py::capsule owner(owned,
                      [](void* p) { delete static_cast<std::shared_ptr<RasterResult>*>(p); });
    return py::array_t<float>({height, width}, pixels, owner);
}

void bind_results(py::module_& m) {
    py::class_<RasterResult, std::shared_ptr<RasterResult>> result_class(m, "RasterResult");
    result_class.attr("__module__") = "gridmill";
    result_class
        .def_property_readonly(
            "width", [](const RasterResult& r) { return r.width; }, "Output width in pixels.")
        .def_property_readonly(
            "height", [](const RasterResult& r) { return r.height; }, "Output height in pixels.")
        .def_property_readonly(
            "proj", [](const RasterResult& r) { return r.proj; },
            "WKT coordinate reference system.")
        .def("data", &copy_pixels, "Return pixel data as a (height, width) float32 numpy array.")
        .def("__repr__", &result_repr)
        .def(py::pickle([](const RasterResult& result) { return result_state(result); },
                        [](const py::tuple& state) { return result_from_state(state); }));

    py::class_<ChunkQueue, std::shared_ptr<ChunkQueue>> queue_class(m, "ChunkQueue");
    queue_class.attr("__module__") = "gridmill";
    queue_class
        .def("next", &next_chunk,
             "Return the next chunk dict {y_offset, width, height, data} or None at EOF.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &next_or_stop,
             "The next chunk dict; StopIteration where next() returns None.")
        .def("__repr__", &queue_repr);
}

}  // namespace gridmill::module
