// Bindings of the result objects that carry pixels back to Python.

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <ogr_spatialref.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "module/python_bindings.hpp"
#include "module/python_gil.hpp"
#include "pipeline/output/chunk_queue.hpp"
#include "pipeline/output/raster_result.hpp"
#include "runtime/parallel_copy.hpp"
#include "runtime/runtime_settings.hpp"

namespace py = pybind11;

namespace gridmill::module {
namespace {

using pipeline::Chunk;
using pipeline::ChunkQueue;
using pipeline::RasterResult;

// (bands, height, width) when the result shows its band axis, else (height, width).
std::vector<py::ssize_t> result_shape(const RasterResult& result) {
    // The flag decides the axis, not the band count: one band with band_axis set gives (1, height,
    // width), so callers that asked for a band axis can index it whatever the count.
    if (result.band_axis) {
        return {py::ssize_t(result.count), py::ssize_t(result.height), py::ssize_t(result.width)};
    }
    return {py::ssize_t(result.height), py::ssize_t(result.width)};
}

py::array copy_pixels(const RasterResult& result) {
    // The array is created and its pointer taken while the interpreter lock is held, because both
    // are Python API calls. A result 512 wide and 256 high with three bands on a band axis gives
    // shape (3, 256, 512).
    py::array array(numpy_dtype(result.type), result_shape(result));
    void* destination = array.mutable_data();
    // Only raw memory is touched in here, so other Python threads can run during a large copy. No
    // Python object may be created or used inside the lambda.
    without_gil([&](GilReleased&) {
        runtime::copy_in_parallel(destination, result.data.get(), result.byte_count(),
                                  runtime::worker_thread_count);
    });
    return array;
}

// The chunk's buffer becomes the array's memory; a capsule owns it until the array is gone.
py::array adopt_pixels(Chunk& chunk) {
    // Moving the vector to the heap keeps its buffer, so no pixel is copied, and leaves chunk.data
    // empty. The chunk's other fields stay readable, which the lines below rely on.
    auto* owned = new std::vector<std::byte>(std::move(chunk.data));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<std::byte>*>(p); });
    std::vector<py::ssize_t> shape{py::ssize_t(chunk.height), py::ssize_t(chunk.width)};
    if (chunk.band_axis) {
        // The band axis goes in front: two bands of 64 rows by 512 columns turn {64, 512} into {2,
        // 64, 512}. No strides are passed, so the buffer is read as C-ordered, one whole band
        // after another.
        shape.insert(shape.begin(), py::ssize_t(chunk.bands));
    }
    // Passing owner as the base makes NumPy refer to the buffer and hold the capsule. Without a
    // base, pybind11 would copy the data.
    return py::array(numpy_dtype(chunk.type), shape, owned->data(), owner);
}

// Waits without the interpreter lock, in short steps so that Ctrl-C interrupts the wait.
py::object next_chunk(ChunkQueue& queue) {
    without_gil([&](GilReleased& unlocked) {
        // Each pass waits at most 100 ms before signals are looked at, which bounds how long an
        // interrupt goes unnoticed while no chunk is ready.
        while (!queue.wait_ready(std::chrono::milliseconds(100))) {
            unlocked.check_signals();
        }
    });
    // The lock is held again from here on, as the dict and the array need it.
    std::optional<Chunk> chunk = queue.pop();
    if (!chunk) {
        return py::none();
    }
    py::dict dict;
    dict["y_offset"] = chunk->y_offset;
    dict["width"] = chunk->width;
    dict["height"] = chunk->height;
    // The array takes over the chunk's buffer. The band count has no key of its own; with a band
    // axis it is the first length of the array's shape.
    dict["data"] = adopt_pixels(*chunk);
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
    // The order of the tests matters: empty text is never parsed, and the name is asked for only
    // after a successful import. GetName() may be null, which must not reach the string
    // concatenation below.
    if (wkt.empty() || crs.importFromWkt(wkt.c_str()) != OGRERR_NONE || !crs.GetName()) {
        return wkt.empty() ? "no CRS" : "an unnamed CRS";
    }
    // The name belongs to crs, so it is copied into the returned string before crs is destroyed.
    return std::string("CRS ") + crs.GetName();
}

std::string result_repr(const RasterResult& result) {
    // Width comes first here, while array shapes put height first. With a band axis, three bands
    // and no CRS, the text reads like "<gridmill.RasterResult 512 x 256 3 bands float32, no CRS>".
    std::string text = "<gridmill.RasterResult " + std::to_string(result.width) + " x " +
                       std::to_string(result.height) + " ";
    if (result.band_axis) {
        text += std::to_string(result.count);
        text += result.count == 1 ? " band " : " bands ";
    }
    text += pipeline::pixel_type_name(result.type);
    text += ", ";
    text += crs_name(result.proj);
    text += ">";
    return text;
}

std::string queue_repr(ChunkQueue& queue) {
    // Size, done and error are read under one lock, so the text describes a single moment of the
    // queue.
    std::lock_guard<std::mutex> held(queue.lock);
    const std::string ready = std::to_string(queue.items.size()) + " of " +
                              std::to_string(queue.capacity) + " chunks ready";
    // An error counts as "failed" only once done is set; until then the queue shows as "running".
    const char* state = !queue.done ? "running" : queue.error ? "failed" : "finished";
    return "<gridmill.ChunkQueue " + ready + ", " + state + ">";
}

py::object nodata_object(const std::optional<double>& nodata) {
    // The test is for presence, not value, so a nodata of 0 becomes 0.0 and not None.
    return nodata ? py::object(py::float_(*nodata)) : py::none();
}

// Width, height, CRS, geotransform, the pixels as bytes, the band count and axis, the nodata tag
// and the data type's name: all a result holds.
py::tuple result_state(const RasterResult& result) {
    // The order is the pickle format: result_from_state reads these nine entries by index. Moving
    // one would break stored pickles, and an added one needs a new accepted length there.
    return py::make_tuple(
        result.width, result.height, result.proj, result.geotransform,
        py::bytes(reinterpret_cast<const char*>(result.data.get()), result.byte_count()),
        result.count, result.band_axis, nodata_object(result.nodata),
        pipeline::pixel_type_name(result.type));
}

std::shared_ptr<RasterResult> result_from_state(const py::tuple& state) {
    // Fields that a shorter state lacks keep the defaults they get here.
    auto result = std::make_shared<RasterResult>();
    try {
        result->width = state[0].cast<int32_t>();
        result->height = state[1].cast<int32_t>();
        result->proj = state[2].cast<std::string>();
        result->geotransform = state[3].cast<std::array<double, 6>>();
        // The bytes object is read as a raw string with its length, so zero bytes inside the
        // pixels survive.
        const std::string pixels = state[4].cast<std::string>();
        // Three lengths are accepted: five entries end at the pixels, eight add count, band axis
        // and nodata, and nine add the type name. Six, seven or more than nine are refused below.
        if (state.size() >= 8) {
            result->count = state[5].cast<int32_t>();
            result->band_axis = state[6].cast<bool>();
            result->nodata = state[7].cast<std::optional<double>>();
        }
        if (state.size() == 9) {
            result->type = pipeline::pixel_type_from_name(state[8].cast<std::string>());
        } else if (state.size() != 8 && state.size() != 5) {
            throw py::value_error();
        }
        // Zero width or height passes, negative sizes and a count below one do not. The size
        // comparison comes last, once the type is set, and guarantees that the pixels fill exactly
        // what the other fields describe.
        if (result->width < 0 || result->height < 0 || result->count < 1 ||
            pixels.size() != result->byte_count()) {
            throw py::value_error();
        }
        result->data.reset(new std::byte[pixels.size()]);
        std::memcpy(result->data.get(), pixels.data(), pixels.size());
    } catch (const std::exception&) {
        // Wrong entry types, a tuple that is too short, an unknown type name and the bare errors
        // thrown above all end as this one ValueError.
        throw py::value_error("Not the state of a gridmill RasterResult");
    }
    return result;
}

}  // namespace

py::dtype numpy_dtype(pipeline::PixelType type) {
    return py::dtype(pipeline::pixel_type_name(type));
}

pipeline::PixelType pixel_type_argument(const py::handle& dtype) {
    if (dtype.is_none()) {
        return pipeline::PixelType::Float32;
    }
    // A string is passed on as written, without asking NumPy to interpret it.
    if (py::isinstance<py::str>(dtype)) {
        return pipeline::pixel_type_from_name(dtype.cast<std::string>());
    }
    std::string name;
    try {
        // NumPy normalises other objects to a name first: Python's float, for example, becomes
        // "float64".
        name =
            py::str(py::dtype::from_args(py::reinterpret_borrow<py::object>(dtype)).attr("name"));
    } catch (const py::error_already_set&) {
        // What NumPy cannot interpret is passed on as its repr, so the lookup below works on a
        // text showing what the caller gave.
        name = py::str(py::repr(dtype));
    }
    return pipeline::pixel_type_from_name(name);
}

py::array result_pixels(std::shared_ptr<RasterResult> result) {
    // Pointer, shape and dtype are taken before the shared pointer is moved from, as result is
    // null afterwards.
    std::byte* pixels = result->data.get();
    const std::vector<py::ssize_t> shape = result_shape(*result);
    const py::dtype dtype = numpy_dtype(result->type);
    // The capsule holds its own share of the result, so the pixels outlive the Python RasterResult
    // for as long as the array or a view of it exists.
    auto* owned = new std::shared_ptr<RasterResult>(std::move(result));
    py::capsule owner(owned,
                      [](void* p) { delete static_cast<std::shared_ptr<RasterResult>*>(p); });
    return py::array(dtype, shape, pixels, owner);
}

void bind_results(py::module_& m) {
    // The shared_ptr holder is what lets result_pixels share ownership with the Python object.
    py::class_<RasterResult, std::shared_ptr<RasterResult>> result_class(m, "RasterResult");
    // Pickle records this module name and looks the class up there when loading.
    result_class.attr("__module__") = "gridmill";
    result_class
        .def_property_readonly(
            "width", [](const RasterResult& r) { return r.width; }, "Output width in pixels.")
        .def_property_readonly(
            "height", [](const RasterResult& r) { return r.height; }, "Output height in pixels.")
        .def_property_readonly(
            "count", [](const RasterResult& r) { return r.count; }, "Number of bands.")
        .def_property_readonly(
            "proj", [](const RasterResult& r) { return r.proj; },
            "WKT coordinate reference system.")
        .def_property_readonly(
            "crs", [](const RasterResult& r) { return r.proj; },
            "WKT coordinate reference system (the same as proj).")
        .def_property_readonly(
            "geotransform",
            [](const RasterResult& r) {
                const auto& g = r.geotransform;
                // Built by hand to give an immutable tuple; pybind11 would turn the std::array
                // into a list.
                return py::make_tuple(g[0], g[1], g[2], g[3], g[4], g[5]);
            },
            "GDAL geotransform of the pixels held (their first row's).")
        .def_property_readonly(
            "nodata", [](const RasterResult& r) { return nodata_object(r.nodata); },
            "The pixels' nodata value, or None.")
        .def_property_readonly(
            "dtype", [](const RasterResult& r) { return numpy_dtype(r.type); },
            "NumPy data type of the pixels.")
        .def("data", &copy_pixels,
             "Return a copy of the pixels as a NumPy array of the result's dtype: (height, width), "
             "or (bands, height, width) for several expressions or a chain without algebra.")
        .def(
            "__array__",
            [](const py::object& self, const py::object& dtype, const py::object& copy) {
                self.cast<const RasterResult&>();  // TypeError for an uninitialised instance
                py::array array = result_pixels(self.cast<std::shared_ptr<RasterResult>>());
                array.attr("flags").attr("writeable") = false;  // the result's own pixels
                // Any dtype given, even the result's own, leads to a copy. The copy is a separate,
                // writable array, and a dtype of None there keeps the type.
                if (!dtype.is_none() || (!copy.is_none() && copy.cast<bool>())) {
                    return py::array(py::module_::import("numpy").attr("array")(
                        array, dtype, py::arg("copy") = true));
                }
                return array;
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
            "The pixels as a NumPy array (no copy unless asked for).\n\n"
            "dtype: convert to this type (a copy). copy: True for a copy; None or False for "
            "the result's own read-only pixels where no conversion is asked for.")
        .def("__repr__", &result_repr)
        .def(py::pickle([](const RasterResult& result) { return result_state(result); },
                        [](const py::tuple& state) { return result_from_state(state); }));

    py::class_<ChunkQueue, std::shared_ptr<ChunkQueue>> queue_class(
        m, "ChunkQueue",
        "Output rows computed in the background, in the order their strips complete (place them "
        "by y_offset); an iterator of chunk dicts.");
    queue_class.attr("__module__") = "gridmill";
    // Iterating returns the queue itself, so a for loop and direct next() calls draw from the same
    // chunks, and each chunk is handed out once.
    queue_class
        .def("next", &next_chunk,
             "Return the next chunk dict {y_offset, width, height, data} or None at EOF.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &next_or_stop,
             "The next chunk dict; StopIteration where next() returns None.")
        .def("__repr__", &queue_repr);
}

}  // namespace gridmill::module
