// The Python module `gridmill`: import-time state and the bindings of every Python-visible name.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "module/python_bindings.hpp"
#include "module/python_chain_state.hpp"
#include "module/python_errors.hpp"
#include "module/python_gil.hpp"
#include "pipeline/chain.hpp"
#include "pipeline/chunk_stream.hpp"
#include "pipeline/execute.hpp"
#include "pipeline/output/raster_result.hpp"
#include "pipeline/output_methods.hpp"
#include "runtime/execution_registry.hpp"
#include "runtime/runtime_settings.hpp"
#include "source/gdal_drivers.hpp"

namespace py = pybind11;

// Hybrid-graphics drivers look for this export to run the process on the discrete NVIDIA GPU.
extern "C" {
__attribute__((visibility("default"), used)) int NvOptimusEnablementCuda = 1;
}

namespace gridmill::module {
namespace {

py::dict info_dict(const source::RasterGrid& info, int32_t count) {
    py::dict dict;
    dict["width"] = info.width;
    dict["height"] = info.height;
    dict["count"] = count;
    py::list geotransform;
    for (double coefficient : info.geotransform) {
        geotransform.append(coefficient);
    }
    dict["geotransform"] = geotransform;
    dict["crs"] = py::str(info.crs_wkt);
    return dict;
}

// Options of a run on the calling Python thread: Ctrl-C stops it.
pipeline::RunOptions interruptible(GilReleased& unlocked, bool verbose, pipeline::PixelType dtype) {
    pipeline::RunOptions options;
    options.verbose = verbose;
    options.dtype = dtype;
    options.check_interrupt = [&unlocked] { unlocked.check_signals(); };
    return options;
}

// The queue's release joins its producer thread, which may take a strip's time: other Python
// threads run meanwhile.
std::shared_ptr<pipeline::ChunkQueue> start_stream(const pipeline::Chain& chain, int32_t buf_chunks,
                                                   const py::object& dtype) {
    const pipeline::PixelType type = pixel_type_argument(dtype);
    // Selected here, on the caller's thread, so a fallback warning reaches the caller.
    select_device_backend();
    std::shared_ptr<pipeline::ChunkQueue> handle = pipeline::iter_begin(chain, buf_chunks, type);
    pipeline::ChunkQueue* queue = handle.get();
    return std::shared_ptr<pipeline::ChunkQueue>(queue, [handle](pipeline::ChunkQueue*) mutable {
        if (gil_held()) {
            without_gil([&](GilReleased&) { handle.reset(); });
        } else {
            handle.reset();
        }
    });
}

// The output grid, its bands and their nodata, the pixels' dtype and the version of the source
// file, from one inspection: what a Dask graph records when it is built. Raises the errors of a
// dtype that is unknown or cannot hold the nodata.
py::dict describe(const pipeline::Chain& chain, const py::object& dtype) {
    const pipeline::PixelType type = pixel_type_argument(dtype);
    const pipeline::InspectedChain inspected =
        without_gil([&](GilReleased&) { return pipeline::inspect_chain(chain); });
    pipeline::check_nodata_fits(inspected.bands.nodata, type);
    py::dict dict = info_dict(inspected.grid, inspected.bands.count);
    dict["band_axis"] = inspected.bands.band_axis;
    dict["dtype"] = pipeline::pixel_type_name(type);
    dict["nodata"] =
        inspected.bands.nodata ? py::object(py::float_(*inspected.bands.nodata)) : py::none();
    const std::optional<source::FileIdentity>& identity = inspected.source.identity;
    const std::string& object_version = inspected.access->object_version;
    dict["source_version"] =
        identity
            ? py::object(py::make_tuple(identity->inode, identity->size, identity->modified_ns))
        : !object_version.empty() ? py::object(py::str(object_version))
                                  : py::none();
    return dict;
}

// Output rows [y0, y1) with at most `threads` workers, from the source version `version` from
// describe(): a local file's (a tuple), an S3 object's ETag (a string), or None to check nothing.
py::array compute_rows(const pipeline::Chain& chain, int32_t y0, int32_t y1,
                       const py::object& version, int32_t threads, const py::object& dtype) {
    pipeline::RunOptions options;
    options.rows = pipeline::RowRange{y0, y1};
    options.dtype = pixel_type_argument(dtype);
    options.max_workers = std::max(threads, 1);
    if (py::isinstance<py::str>(version)) {
        options.expected_object_version = version.cast<std::string>();
    } else if (!version.is_none()) {
        const auto [inode, size, modified_ns] =
            version.cast<std::tuple<uint64_t, int64_t, int64_t>>();
        options.expected_source = source::FileVersion{inode, size, modified_ns};
    }
    select_device_backend();
    return result_pixels(without_gil([&](GilReleased& unlocked) {
        options.check_interrupt = [&unlocked] { unlocked.check_signals(); };
        return pipeline::to_memory(chain, options);
    }));
}

// An algebra's expressions: one string, or a list or tuple of them (`as_list` is then set).
std::vector<std::string> algebra_expressions(const py::object& expression, bool& as_list) {
    if (py::isinstance<py::str>(expression)) {
        as_list = false;
        return {expression.cast<std::string>()};
    }
    if (!py::isinstance<py::list>(expression) && !py::isinstance<py::tuple>(expression)) {
        throw py::type_error(
            "algebra() takes an expression string or a list of them, not " +
            std::string(py::str(py::type::handle_of(expression).attr("__name__"))));
    }
    std::vector<std::string> expressions;
    for (py::handle item : expression) {
        if (!py::isinstance<py::str>(item)) {
            throw py::type_error("algebra() expressions must be strings, not " +
                                 std::string(py::str(py::type::handle_of(item).attr("__name__"))));
        }
        expressions.push_back(item.cast<std::string>());
    }
    if (expressions.empty()) {
        throw py::value_error("algebra() needs at least one expression");
    }
    as_list = true;
    return expressions;
}

}  // namespace

void bind_chain(py::module_& m) {
    using pipeline::Chain;
    using pipeline::ChainOp;
    using pipeline::ChainOpKind;
    using ChainPtr = std::shared_ptr<Chain>;  // never modified after creation

    // The class is registered before `open` so that signatures name it.
    py::class_<Chain, ChainPtr> chain_class(m, "Chain");
    chain_class.attr("__module__") = "gridmill";
    m.def(
        "open",
        [](const std::string& path) {
            return std::make_shared<Chain>(Chain{path, {}});
        },
        py::arg("path"), "Open a GeoTIFF (local path or S3 URI) and return a lazy Chain.");

    chain_class
        .def(
            "algebra",
            [](const Chain& chain, const py::object& expression, std::optional<double> nodata) {
                ChainOp op;
                op.kind = ChainOpKind::Algebra;
                op.expressions = algebra_expressions(expression, op.expression_list);
                op.nodata = nodata;
                return pipeline::with_op(chain, std::move(op));
            },
            py::arg("expression"), py::arg("nodata") = py::none(),
            "Append a band-math algebra operation (e.g. '(B1 - B2) / B3'), or a list of them: one "
            "output band each, from one read of the source. With nodata, an output pixel is "
            "nodata wherever a band its expression reads holds that band's nodata, and the "
            "outputs carry it as their tag. Only the last algebra of a chain counts.")
        .def(
            "clip",
            [](const Chain& chain, const std::string& geojson, double fill) {
                ChainOp op;
                op.kind = ChainOpKind::Clip;
                op.geojson = geojson;
                op.fill = fill;
                return pipeline::with_op(chain, std::move(op));
            },
            py::arg("geojson"), py::arg("fill") = 0.0,
            "Append a GeoJSON polygon clip, in the CRS of the output grid (the target CRS after a "
            "reproject). Several clips unite; pixels outside them get `fill`.")
        .def(
            "get_info",
            [](const Chain& chain) {
                const pipeline::InspectedChain inspected =
                    without_gil([&](GilReleased&) { return pipeline::inspect_chain(chain); });
                return info_dict(inspected.grid, inspected.bands.count);
            },
            "Return dict {width, height, count, geotransform, crs} of the output raster.")
        .def(
            "reproject",
            [](const Chain& chain, const std::string& target_crs, double res_x, double res_y,
               const std::string& resampling, double nodata, double te_xmin, double te_ymin,
               double te_xmax, double te_ymax) {
                ChainOp op;
                op.kind = ChainOpKind::Reproject;
                op.reproject =
                    warp::make_reproject_params(target_crs, res_x, res_y, resampling, nodata,
                                                te_xmin, te_ymin, te_xmax, te_ymax);
                return pipeline::with_op(chain, std::move(op));
            },
            py::arg("target_crs"), py::arg("res_x") = 0.0, py::arg("res_y") = 0.0,
            py::arg("resampling") = "bilinear", py::arg("nodata") = -9999.0,
            py::arg("te_xmin") = 0.0, py::arg("te_ymin") = 0.0, py::arg("te_xmax") = 0.0,
            py::arg("te_ymax") = 0.0,
            "Append a reprojection to target_crs, giving exact gdalwarp's pixels on the grid.\n\n"
            "resampling: gdalwarp's method, in any case: 'nearest' (or 'near'), 'bilinear', "
            "'cubic', 'cubicspline' or 'lanczos', which interpolate around each pixel's sample "
            "point and widen by the grid's downsampling ratio; or 'average', 'rms', 'mode', "
            "'max', 'min', 'med', 'q1', 'q3' or 'sum', over the source pixels each target pixel "
            "covers. res_x and res_y: both positive, or both 0 to keep the source's pixel counts "
            "(pixels need not be square). te_xmin .. te_ymax: the target extent, or all 0 to cover "
            "the whole source. A target pixel whose sample point falls outside the source or on a "
            "source pixel holding its band's nodata is nodata, and the interpolating methods blend "
            "the valid pixels around the point; the other methods use the valid pixels the target "
            "pixel covers, whatever lies under its centre.")
        .def(
            "save_local",
            [](const Chain& chain, const std::string& path, bool verbose, const py::object& dtype) {
                const pipeline::PixelType type = pixel_type_argument(dtype);
                select_device_backend();
                without_gil([&](GilReleased& unlocked) {
                    pipeline::save_local(chain, path, interruptible(unlocked, verbose, type));
                });
            },
            py::arg("path"), py::arg("verbose") = false, py::arg("dtype") = "float32",
            "Execute and write output to a local GeoTIFF whose bands hold `dtype`.")
        .def(
            "save_s3",
            [](const Chain& chain, const std::string& destination, bool verbose,
               const py::object& dtype) {
                const pipeline::PixelType type = pixel_type_argument(dtype);
                select_device_backend();
                without_gil([&](GilReleased& unlocked) {
                    pipeline::save_s3(chain, destination, interruptible(unlocked, verbose, type));
                });
            },
            py::arg("destination"), py::arg("verbose") = false, py::arg("dtype") = "float32",
            "Execute and upload the output GeoTIFF to S3 (s3://bucket/key or /vsis3/bucket/key).")
        .def(
            "to_memory",
            [](const Chain& chain, bool verbose, const py::object& dtype) {
                const pipeline::PixelType type = pixel_type_argument(dtype);
                select_device_backend();
                return without_gil([&](GilReleased& unlocked) {
                    return pipeline::to_memory(chain, interruptible(unlocked, verbose, type));
                });
            },
            py::arg("verbose") = false, py::arg("dtype") = "float32",
            "Execute and return a RasterResult holding all pixels, of `dtype`.")
        .def("iter_begin", &start_stream, py::arg("buf_chunks") = 4, py::arg("dtype") = "float32",
             "Execute in background; returns a ChunkQueue for streaming.")
        .def("__repr__", &chain_repr)
        .def(py::pickle([](const Chain& chain) { return chain_state(chain); },
                        [](const py::tuple& state) { return chain_from_state(state); }))
        .def("_describe", &describe, py::arg("dtype") = "float32",
             "The output grid, its nodata, the pixels' dtype and the source file's version, from "
             "one inspection.")
        .def("_compute_rows", &compute_rows, py::arg("y0"), py::arg("y1"),
             py::arg("source_version") = py::none(), py::arg("threads") = 1,
             py::arg("dtype") = "float32",
             "Output rows [y0, y1) as an array of `dtype`, computed with at most `threads` "
             "workers from the source version recorded by _describe().");
}

}  // namespace gridmill::module

// pybind11 checks the interpreter version ("Python version mismatch: ...") before this runs, and
// initialises the module in multiple phases.
PYBIND11_MODULE(_gridmill, m) {
    gridmill::source::register_gdal_drivers();
    py::module_ threading = py::module_::import("threading");
    gridmill::module::remember_main_thread(
        threading.attr("main_thread")().attr("ident").cast<unsigned long>());
    // At exit, running executions (daemon threads, streams) stop and their workers end before the
    // process tears down GDAL and the runtime under them.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        gridmill::module::without_gil([](gridmill::module::GilReleased&) {
            gridmill::runtime::stop_all_executions(std::chrono::seconds(30));
        });
    }));
    gridmill::runtime::ensure_ram_budget();
    gridmill::module::register_error_translation();
    // Result classes first, so that the Chain methods' signatures name them.
    gridmill::module::bind_results(m);
    gridmill::module::bind_chain(m);
    gridmill::module::bind_device(m);
}
