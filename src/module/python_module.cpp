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

#include "module/python_arguments.hpp"
#include "module/python_bindings.hpp"
#include "module/python_chain_state.hpp"
#include "module/python_errors.hpp"
#include "module/python_gil.hpp"
#include "module/python_stack.hpp"
#include "pipeline/chain.hpp"
#include "pipeline/chunk_stream.hpp"
#include "pipeline/execute.hpp"
#include "pipeline/input/input_selection.hpp"
#include "pipeline/output/raster_result.hpp"
#include "pipeline/output_methods.hpp"
#include "pipeline/save_options.hpp"
#include "runtime/execution_registry.hpp"
#include "runtime/runtime_settings.hpp"
#include "source/gdal_drivers.hpp"
#include "source/inspect_source.hpp"

namespace py = pybind11;

// Hybrid-graphics drivers look for this export to run the process on the discrete NVIDIA GPU.
extern "C" {
// The code here does not read this variable, so the used attribute keeps the compiler from
// dropping it, and default visibility keeps it exported when the build hides other symbols.
__attribute__((visibility("default"), used)) int NvOptimusEnablementCuda = 1;
}

namespace gridmill::module {
namespace {

// The count is a separate argument because the callers count different bands: inspect_source_dict
// passes those of the source file, get_info and describe those of the chain's output. Needs the
// interpreter lock, so callers build the dict after their without_gil call has returned.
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
    // The callback keeps a reference to `unlocked`, so the options must not outlive the
    // without_gil call that made it. When a signal handler raises, check_signals throws through
    // the running work, and without_gil rethrows the exception once the lock is held again.
    pipeline::RunOptions options;
    options.verbose = verbose;
    options.dtype = dtype;
    options.check_interrupt = [&unlocked] { unlocked.check_signals(); };
    return options;
}

// Runs work(options) without the interpreter lock, with interruptible()'s options and the
// reporter that gridmill._progress makes of a progress= argument (None, True or a callable), which
// is called on this thread and closed afterwards whatever happens. work returns a value.
template <typename Work>
auto run_with_progress(bool verbose, pipeline::PixelType dtype, const py::object& progress,
                       Work&& work) {
    // Made while the lock is still held and before any work starts, so a progress argument that
    // the reporter factory refuses raises without an execution having begun. A reporter of None
    // means that no progress callback is installed.
    py::object reporter = py::module_::import("gridmill._progress").attr("reporter")(progress);
    try {
        // The result is held in a local until the reporter is closed, which is why work must
        // return a value: a void result could not be stored here. Callers with nothing to return
        // give back true.
        auto result = without_gil([&](GilReleased& unlocked) {
            pipeline::RunOptions options = interruptible(unlocked, verbose, dtype);
            if (!reporter.is_none()) {
                options.progress = [&](int64_t done_rows, int64_t total_rows) {
                    // The run calls this without the lock, and calling a Python object needs it,
                    // so call_locked takes it for just this call. If the reporter raises, the
                    // exception passes through the run as a C++ exception and stops it.
                    unlocked.call_locked([&] { reporter(done_rows, total_rows); });
                };
            }
            return work(options);
        });
        if (!reporter.is_none()) {
            reporter.attr("close")();
        }
        return result;
    } catch (...) {
        // Closing also happens after a failed or interrupted run, so that a progress bar does not
        // stay open. A Python error from close is swallowed here, because it would replace the
        // exception being handled.
        if (!reporter.is_none()) {
            try {
                reporter.attr("close")();
            } catch (const py::error_already_set&) {
                // The run's own failure is the one to report.
            }
        }
        // Rethrows the exception that ended the run, with its original type, so the registered
        // translation still sees it.
        throw;
    }
}

// What `gridmill info` reports of a source: its grid, bands, storage layout and whether the
// direct block input reads it (`direct_input` None) or what keeps it from doing so.
py::dict inspect_source_dict(const std::string& path) {
    // A chain with a path and nothing else: no operations and no stack, so the inspection
    // describes the file itself. The lock is released so that other Python threads can run during
    // the reads.
    const pipeline::InspectedChain inspected = without_gil([&](GilReleased&) {
        return pipeline::inspect_chain(pipeline::Chain{path, {}, {}, {}});
    });
    // A second stretch without the lock, which uses the access object and the source that the
    // first one produced. An empty optional means that nothing stands in the way of the direct
    // block input.
    const std::optional<std::string> obstacle = without_gil([&](GilReleased&) {
        return pipeline::direct_input_obstacle(*inspected.access, inspected.source);
    });
    const source::SourceInfo& info = inspected.source;
    py::dict dict = info_dict(info.grid, info.band_count);
    py::list types;
    py::list nodata;
    for (size_t b = 0; b < info.band_types.size(); ++b) {
        // signed_bytes is one flag for the whole source, so it is combined with each band's own
        // type code. Only a band that meets both conditions is reported as Int8; the others take
        // their name from data_type_name.
        const bool signed_byte = info.signed_bytes && info.band_types[b] == 1;
        types.append(signed_byte ? std::string("Int8")
                                 : source::data_type_name(info.band_types[b]));
        // band_nodata is read at the same index as band_types, so both must have one entry per
        // band. A band without nodata adds None, which keeps the two Python lists aligned.
        nodata.append(info.band_nodata[b] ? py::object(py::float_(*info.band_nodata[b]))
                                          : py::none());
    }
    dict["band_types"] = types;
    dict["nodata"] = nodata;
    dict["tiled"] = info.tiled;
    dict["block"] = py::make_tuple(info.block_x_size, info.block_y_size);
    dict["compression"] = info.compression;
    dict["predictor"] = info.predictor;
    dict["interleave"] = info.interleave;
    dict["overviews"] = int32_t(info.overviews.size());
    // None is the good case here: the direct block input reads the source. Otherwise the text says
    // what prevents it.
    dict["direct_input"] = obstacle ? py::object(py::str(*obstacle)) : py::none();
    return dict;
}

// The queue's release joins its producer thread, which may take a strip's time: other Python
// threads run meanwhile.
std::shared_ptr<pipeline::ChunkQueue> start_stream(const pipeline::Chain& chain, int32_t buf_chunks,
                                                   const py::object& dtype) {
    // The dtype is parsed first, so an unknown one raises before a backend is selected or a
    // background execution exists.
    const pipeline::PixelType type = pixel_type_argument(dtype);
    // Selected here, on the caller's thread, so a fallback warning reaches the caller.
    select_device_backend();
    // The execution starts here, after the selection above. From now on the queue has to be
    // released in a way that lets its producer thread finish.
    std::shared_ptr<pipeline::ChunkQueue> handle = pipeline::iter_begin(chain, buf_chunks, type);
    pipeline::ChunkQueue* queue = handle.get();
    // The returned pointer has a control block of its own, whose deleter owns a copy of `handle`.
    // When Python drops the last reference, the deleter ignores its raw pointer argument and
    // resets that copy, which is what really lets go of the queue. The lambda is mutable because
    // reset changes the captured copy.
    return std::shared_ptr<pipeline::ChunkQueue>(queue, [handle](pipeline::ChunkQueue*) mutable {
        // The last reference can go away on a thread that holds the lock or on one that does not.
        // Releasing the lock is valid only for a thread that has it, so the other case resets
        // directly.
        if (gil_held()) {
            without_gil([&](GilReleased&) { handle.reset(); });
        } else {
            handle.reset();
        }
    });
}

// A file's version: a local file's (inode, size, modification time), an S3 object's ETag, or None.
py::object source_version(const source::SourceInfo& inspected,
                          const pipeline::SourceAccess& access) {
    // The Python type of the result tells expect_version what it is: a tuple is a local file's
    // identity and a str is an object's version. A local identity wins when both are present, and
    // None means that no later change can be detected.
    if (const std::optional<source::FileIdentity>& identity = inspected.identity) {
        return py::make_tuple(identity->inode, identity->size, identity->modified_ns);
    }
    if (!access.object_version.empty()) {
        return py::str(access.object_version);
    }
    return py::none();
}

// The inverse of source_version, into `file` or `object`.
void expect_version(const py::handle& version, std::optional<source::FileVersion>& file,
                    std::optional<std::string>& object) {
    // Fills at most one of the two outputs. None leaves both empty, so the run has nothing to
    // compare the source with.
    if (py::isinstance<py::str>(version)) {
        object = version.cast<std::string>();
    } else if (!version.is_none()) {
        // The order inode, size, modification time is the one source_version wrote. A tuple of
        // another length or with other types fails in the cast.
        const auto [inode, size, modified_ns] =
            version.cast<std::tuple<uint64_t, int64_t, int64_t>>();
        file = source::FileVersion{inode, size, modified_ns};
    }
}

// The output grid, its bands and their nodata, the pixels' dtype and the version of the source
// file (for a band stack, a list of every file's), from one inspection: what a Dask graph records
// when it is built. Raises the errors of a dtype that is unknown or cannot hold the nodata.
py::dict describe(const pipeline::Chain& chain, const py::object& dtype) {
    // Parsed before the inspection, so a wrong dtype is reported without opening the source.
    const pipeline::PixelType type = pixel_type_argument(dtype);
    const pipeline::InspectedChain inspected =
        without_gil([&](GilReleased&) { return pipeline::inspect_chain(chain); });
    // Checked now and not when the rows are computed, so a graph whose dtype cannot hold the
    // nodata fails while it is being built. For example, -9999 does not fit an unsigned 16-bit
    // type.
    pipeline::check_nodata_fits(inspected.bands.nodata, type);
    py::dict dict = info_dict(inspected.grid, inspected.bands.count);
    dict["band_axis"] = inspected.bands.band_axis;
    dict["dtype"] = pipeline::pixel_type_name(type);
    // One nodata value for the whole output, unlike the list with an entry per band that
    // inspect_source_dict gives.
    dict["nodata"] =
        inspected.bands.nodata ? py::object(py::float_(*inspected.bands.nodata)) : py::none();
    if (!inspected.stack) {
        dict["source_version"] = source_version(inspected.source, *inspected.access);
        return dict;
    }
    // A list even for a stack of one file, because compute_rows tells a stack's versions from a
    // single file's by this type. The entries follow the order of the members, which is also the
    // order in which they are compared later.
    py::list versions;
    for (const pipeline::StackMember& member : inspected.stack->members) {
        versions.append(source_version(member.source, *member.access));
    }
    dict["source_version"] = versions;
    return dict;
}

// Output rows [y0, y1) with at most `threads` workers, from the source version `version` from
// describe(): a local file's (a tuple), an S3 object's ETag (a string), None to check nothing, or
// a band stack's list of those.
py::array compute_rows(const pipeline::Chain& chain, int32_t y0, int32_t y1,
                       const py::object& version, int32_t threads, const py::object& dtype) {
    pipeline::RunOptions options;
    // Half-open, so neighbouring blocks share a bound without sharing a row: [0, 256) and [256,
    // 512) give 256 rows each.
    options.rows = pipeline::RowRange{y0, y1};
    options.dtype = pixel_type_argument(dtype);
    // A thread count of 0 or below is raised to 1, so the run has at least one worker.
    options.max_workers = std::max(threads, 1);
    if (py::isinstance<py::list>(version)) {
        for (py::handle file_version : version) {
            // An entry is added for every file, also where its version is None, so that position k
            // in expected_stack stays the version of file k.
            pipeline::RunOptions::FileVersions& expected = options.expected_stack.emplace_back();
            expect_version(file_version, expected.file, expected.object);
        }
    } else {
        expect_version(version, options.expected_source, options.expected_object_version);
    }
    // Needs the lock and may raise, so it comes before the lock is released for the run. The
    // versions were also turned into C++ values above, because the run must not touch Python
    // objects.
    select_device_backend();
    // result_pixels is called on what without_gil returns, and so with the lock held again, as
    // creating a NumPy array requires. The array takes over ownership of the result instead of
    // copying the pixels.
    return result_pixels(without_gil([&](GilReleased& unlocked) {
        // Set inside the lambda because the callback needs the GilReleased object, which exists
        // only while the lock is released.
        options.check_interrupt = [&unlocked] { unlocked.check_signals(); };
        return pipeline::to_memory(chain, options);
    }));
}

pipeline::SaveOptions save_options(const std::string& compress, std::optional<int32_t> level,
                                   std::optional<int32_t> predictor, int32_t blocksize, bool cog,
                                   const std::string& overview_resampling,
                                   const std::string& bigtiff) {
    // The names become enumerators here, before a run starts. level and predictor stay optional so
    // that the writer can tell an unset value, whose default depends on the compression or the
    // pixel type, from one the caller chose.
    pipeline::SaveOptions save;
    save.compression = pipeline::compression_from_name(compress);
    save.level = level;
    save.predictor = predictor;
    save.blocksize = blocksize;
    save.cog = cog;
    save.overview_resampling = pipeline::overview_resampling_from_name(overview_resampling);
    save.bigtiff = pipeline::bigtiff_from_name(bigtiff);
    return save;
}

// The layout and encoding arguments of save_local and save_s3, after the destination and verbose.
#define SAVE_ARGUMENTS                                                                     \
    py::arg("compress") = "deflate", py::arg("level") = py::none(),                        \
    py::arg("predictor") = py::none(), py::arg("blocksize") = 512, py::arg("cog") = false, \
    py::arg("overview_resampling") = "average", py::arg("bigtiff") = "auto",               \
    py::arg("dtype") = "float32", py::arg("progress") = py::none()

// An algebra's expressions: one string, or a list or tuple of them (`as_list` is then set).
std::vector<std::string> algebra_expressions(const py::object& expression, bool& as_list) {
    // as_list records the form of the argument and not the number of expressions: 'B1' and ['B1']
    // both give one, but only the second sets it. The chain's repr and pickled state depend on the
    // difference.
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
        // Checked item by item, so a list such as ['B1', 2] is refused with the type of the wrong
        // item.
        if (!py::isinstance<py::str>(item)) {
            throw py::type_error("algebra() expressions must be strings, not " +
                                 std::string(py::str(py::type::handle_of(item).attr("__name__"))));
        }
        expressions.push_back(item.cast<std::string>());
    }
    // chain_state and chain_from_state both rely on an algebra having at least one expression, so
    // an empty list is stopped where it enters.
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
    // pickle stores a class by its module and name. With this the class is recorded as
    // gridmill.Chain and not under the extension module _gridmill, where pybind11 would place it.
    chain_class.attr("__module__") = "gridmill";
    m.def(
        "open",
        [](const py::object& path) {
            // Only the path is converted; the file is not touched. A missing or unreadable file is
            // therefore reported by the first method that inspects or runs the chain.
            return std::make_shared<Chain>(Chain{path_argument(path), {}, {}, {}});
        },
        py::arg("path"),
        "Open a GeoTIFF and return a lazy Chain.\n\n"
        "path: a local path (str or os.PathLike), or an S3 URI (s3://bucket/key).");

    m.def(
        "stack",
        [](const py::object& sources, const py::object& resolution, const py::object& bounds,
           const std::string& resampling, const py::object& overviews) {
            return make_stack(sources, resolution, bounds, resampling, overviews);
        },
        py::arg("sources"), py::arg("resolution") = py::none(), py::arg("bounds") = py::none(),
        py::arg("resampling") = "nearest", py::arg("overviews") = "auto",
        "Stack the bands of several GeoTIFFs into one lazy Chain, reading nothing yet.\n\n"
        "sources: a list of paths (local, GDAL paths, s3://), whose bands become B1, B2, ... in "
        "order; or a dict of names to paths, whose bands are also called by name in expressions: "
        "'red' for a one-band file, 'red_1', 'red_2', ... for the bands of a multi-band one. The "
        "files share a CRS; the stack's grid is the lattice of the first file of the finest "
        "resolution over the union of their extents, or resolution= (one number or an x, y pair) "
        "and bounds= (xmin, ymin, xmax, ymax) choose it as gdalwarp's -tr and -te do. Areas a file "
        "does not cover read as its nodata, or 0 without one. resampling: the method that brings "
        "files on another lattice onto the stack's grid, as reproject() takes it; overviews: the "
        "level such a file is read at, as reproject() takes it ('auto': gdalwarp's -ovr AUTO).");

    // The methods that append an operation take the chain as const, fill in one ChainOp and return
    // what with_op makes of the two. The original stays as it was, so several chains can branch
    // off one. The arguments are converted before with_op, so a bad one raises without producing a
    // chain.
    chain_class
        .def(
            "algebra",
            [](const Chain& chain, const py::object& expression, std::optional<double> nodata) {
                ChainOp op;
                op.kind = ChainOpKind::Algebra;
                // algebra_expressions fills two fields at once: it returns the expressions and
                // sets expression_list through its reference parameter.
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
            [](const Chain& chain, const py::object& geojson, double fill, const py::object& crs) {
                ChainOp op;
                op.kind = ChainOpKind::Clip;
                op.geojson = geojson_argument(geojson);
                op.fill = fill;
                // Without a crs the field stays empty, which means that the polygons are in the
                // CRS of the output grid. The text passed to crs_argument opens its error message,
                // as in "clip()'s crs takes CRS text or ...".
                if (!crs.is_none()) {
                    op.clip_crs = crs_argument(crs, "clip()'s crs");
                }
                return pipeline::with_op(chain, std::move(op));
            },
            py::arg("geojson"), py::arg("fill") = 0.0, py::arg("crs") = py::none(),
            "Append a polygon clip. Several clips unite; pixels outside them get `fill`.\n\n"
            "geojson: GeoJSON text, a GeoJSON dict, or an object with __geo_interface__ (a "
            "shapely geometry); a geometry, Feature or FeatureCollection whose polygons count. "
            "fill: the value of the pixels outside. crs: the polygons' CRS (text GDAL reads, or "
            "an object with to_wkt()), transformed to the output grid's; None reads them in the "
            "CRS of the output grid (the target CRS after a reproject).")
        .def(
            "get_info",
            [](const Chain& chain) {
                const pipeline::InspectedChain inspected =
                    without_gil([&](GilReleased&) { return pipeline::inspect_chain(chain); });
                // Uses the grid and bands of the output and not inspected.source, so a chain with
                // a reproject reports the target size and CRS, and an algebra of three expressions
                // reports a count of 3.
                return info_dict(inspected.grid, inspected.bands.count);
            },
            "Return dict {width, height, count, geotransform, crs} of the output raster.")
        .def(
            "reproject",
            [](const Chain& chain, const py::object& target_crs, double res_x, double res_y,
               const std::string& resampling, double nodata, double te_xmin, double te_ymin,
               double te_xmax, double te_ymax, const py::object& overviews) {
                ChainOp op;
                op.kind = ChainOpKind::Reproject;
                op.reproject = warp::make_reproject_params(crs_argument(target_crs, "reproject()"),
                                                           res_x, res_y, resampling, nodata,
                                                           te_xmin, te_ymin, te_xmax, te_ymax);
                // make_reproject_params has no parameter for the overviews, so they are set on its
                // result, as chain_from_state also does.
                op.reproject.overviews = overviews_argument(overviews);
                return pipeline::with_op(chain, std::move(op));
            },
            py::arg("target_crs"), py::arg("res_x") = 0.0, py::arg("res_y") = 0.0,
            py::arg("resampling") = "bilinear", py::arg("nodata") = -9999.0,
            py::arg("te_xmin") = 0.0, py::arg("te_ymin") = 0.0, py::arg("te_xmax") = 0.0,
            py::arg("te_ymax") = 0.0, py::arg("overviews") = "auto",
            "Append a reprojection to target_crs, giving exact gdalwarp's pixels on the grid.\n\n"
            "target_crs: CRS text GDAL reads ('EPSG:4326', WKT, PROJ), or an object with "
            "to_wkt() (pyproj's or rasterio's CRS). nodata: the value of target pixels without "
            "a source sample (gdalwarp's -dstnodata). "
            "resampling: gdalwarp's method, in any case: 'nearest' (or 'near'), 'bilinear', "
            "'cubic', 'cubicspline' or 'lanczos', which interpolate around each pixel's sample "
            "point and widen by the grid's downsampling ratio; or 'average', 'rms', 'mode', "
            "'max', 'min', 'med', 'q1', 'q3' or 'sum', over the source pixels each target pixel "
            "covers. res_x and res_y: both positive, or both 0 to keep the source's pixel counts "
            "(pixels need not be square). te_xmin .. te_ymax: the target extent, or all 0 to cover "
            "the whole source. A target pixel whose sample point falls outside the source or on a "
            "source pixel holding its band's nodata is nodata, and the interpolating methods blend "
            "the valid pixels around the point; the other methods use the valid pixels the target "
            "pixel covers, whatever lies under its centre. overviews: 'auto' reads the overview "
            "level gdalwarp reads for the target grid (-ovr AUTO), 'none' the full resolution, a "
            "number that level (0 = the first overview, the last one when there are fewer).")
        .def(
            "save_local",
            [](const Chain& chain, const py::object& path, bool verbose,
               const std::string& compress, std::optional<int32_t> level,
               std::optional<int32_t> predictor, int32_t blocksize, bool cog,
               const std::string& overview_resampling, const std::string& bigtiff,
               const py::object& dtype, const py::object& progress) {
                // All Python arguments are parsed before the backend is selected and the run
                // starts. A wrong dtype, compression or path then raises without a fallback
                // warning and without any output being written.
                const pipeline::PixelType type = pixel_type_argument(dtype);
                const pipeline::SaveOptions save = save_options(
                    compress, level, predictor, blocksize, cog, overview_resampling, bigtiff);
                // Converted to a std::string while the lock is held, because the lambda below runs
                // without it and may not use the Python object.
                const std::string local_path = path_argument(path);
                select_device_backend();
                run_with_progress(verbose, type, progress, [&](const pipeline::RunOptions& run) {
                    pipeline::save_local(chain, local_path, run, save);
                    // A placeholder: run_with_progress needs a value to return, and save_local has
                    // none that Python should see.
                    return true;
                });
            },
            py::arg("path"), py::arg("verbose") = false, SAVE_ARGUMENTS,
            "Execute and write output to a local GeoTIFF whose bands hold `dtype`.\n\n"
            "path: a str or os.PathLike. verbose: print GDAL's text progress line on standard "
            "output. "
            "compress: deflate, zstd, lzw or none. level: DEFLATE's 1 to 12 (default 6) or "
            "ZSTD's 1 to 22 (default 9). predictor: 1, 2 or 3 (default 2 for integer types, 3 "
            "for floats, 1 without compression). blocksize: the tiles' width and height, a "
            "multiple of 16. cog: the Cloud-Optimized layout, with overviews computed by "
            "overview_resampling ('average' or 'nearest'). bigtiff: 'auto' (BigTIFF only where "
            "classic TIFF may not hold the file), 'yes' or 'no'. dtype: the bands' type, a name "
            "such as 'uint16' or a NumPy dtype. progress: True for a progress bar (tqdm's when "
            "installed, else one on standard error), or a callable that receives (done_rows, "
            "total_rows) on the calling thread; None shows nothing.")
        .def(
            "save_s3",
            [](const Chain& chain, const std::string& destination, bool verbose,
               const std::string& compress, std::optional<int32_t> level,
               std::optional<int32_t> predictor, int32_t blocksize, bool cog,
               const std::string& overview_resampling, const std::string& bigtiff,
               const py::object& dtype, const py::object& progress) {
                const pipeline::PixelType type = pixel_type_argument(dtype);
                const pipeline::SaveOptions save = save_options(
                    compress, level, predictor, blocksize, cog, overview_resampling, bigtiff);
                // Called on the caller's thread with the lock still held, so a fallback warning
                // points at the caller and can be turned into an exception before anything is
                // uploaded.
                select_device_backend();
                run_with_progress(verbose, type, progress, [&](const pipeline::RunOptions& run) {
                    pipeline::save_s3(chain, destination, run, save);
                    return true;
                });
            },
            py::arg("destination"), py::arg("verbose") = false, SAVE_ARGUMENTS,
            "Execute and upload the output GeoTIFF to S3 (s3://bucket/key or /vsis3/bucket/key), "
            "laid out and encoded as save_local's options say; verbose, dtype and progress as "
            "save_local takes them.")
        .def(
            "to_memory",
            [](const Chain& chain, bool verbose, const py::object& dtype,
               const py::object& progress) {
                const pipeline::PixelType type = pixel_type_argument(dtype);
                select_device_backend();
                return run_with_progress(verbose, type, progress,
                                         [&](const pipeline::RunOptions& run) {
                                             // The result goes back through run_with_progress as a
                                             // C++ object and becomes a Python RasterResult only
                                             // after the lock has been taken again.
                                             return pipeline::to_memory(chain, run);
                                         });
            },
            py::arg("verbose") = false, py::arg("dtype") = "float32",
            py::arg("progress") = py::none(),
            "Execute and return a RasterResult holding all pixels, of `dtype`.\n\n"
            "verbose: print GDAL's text progress line on standard output. dtype: the pixels' "
            "type, a name such as 'uint16' or a NumPy dtype. progress: True for a progress bar "
            "(tqdm's when installed, else one on standard error), or a callable that receives "
            "(done_rows, total_rows) on the calling thread; None shows nothing.")
        .def("iter_begin", &start_stream, py::arg("buf_chunks") = 4, py::arg("dtype") = "float32",
             "Execute in background; returns a ChunkQueue for streaming.\n\n"
             "buf_chunks: how many computed chunks may wait for the consumer before the workers "
             "pause (any integral, at least 1). dtype: the pixels' type, a name such as 'uint16' "
             "or a NumPy dtype. Chunks come as their strips complete, not in row order: place "
             "each by its y_offset.")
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
    // A function of the module and not a method, since it takes a path and describes the file
    // itself and not the output of a chain.
    m.def("_inspect_source", &inspect_source_dict, py::arg("path"),
          "The grid, bands, storage layout of a source and what keeps the direct block input "
          "from reading it (None when it reads it).");
}

}  // namespace gridmill::module

// pybind11 checks the interpreter version ("Python version mismatch: ...") before this runs, and
// initialises the module in multiple phases.
PYBIND11_MODULE(_gridmill, m) {
    // Comes before everything else in the initialisation, so the drivers are registered by the
    // time Python code can open a source.
    gridmill::source::register_gdal_drivers();
    // The main thread is asked for explicitly, because the first import of the module may happen
    // on another thread, whose ident would be the wrong one to record.
    py::module_ threading = py::module_::import("threading");
    // Needed before the lock is ever re-taken during exit. retake lets only this ident through
    // once exit has begun; if it still held its initial 0, the main thread itself would sleep
    // there and the process would not end.
    gridmill::module::remember_main_thread(
        threading.attr("main_thread")().attr("ident").cast<unsigned long>());
    // At exit, running executions (daemon threads, streams) stop and their workers end before the
    // process tears down GDAL and the runtime under them.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        // The lock is released while the executions stop, because one of them may be blocked
        // waiting for it to report progress or check signals. Holding it here would leave the hook
        // and that execution waiting for each other.
        gridmill::module::without_gil([](gridmill::module::GilReleased&) {
            gridmill::runtime::stop_all_executions(std::chrono::seconds(30));
        });
    }));
    // Done at import, ahead of the bindings, so the budget is in place before a chain can run.
    gridmill::runtime::ensure_ram_budget();
    // Registered once per import. Until then the library's own error types would reach Python
    // through pybind11's general translation, as a plain RuntimeError for those that derive from
    // std::runtime_error.
    gridmill::module::register_error_translation();
    // Result classes first, so that the Chain methods' signatures name them.
    gridmill::module::bind_results(m);
    gridmill::module::bind_chain(m);
    gridmill::module::bind_device(m);
}
