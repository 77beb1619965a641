/*
 * Turns the looser arguments Python callers pass into the plain text or int32_t the library takes.
 * The converters to text take a str as it is, then probe for the types or attributes they accept,
 * and raise TypeError naming the offending type when nothing fits. overviews_argument and
 * overviews_value are inverses around the two named settings, so a level can go into a chain's
 * state or repr and come back unchanged. All of it calls into Python and needs the interpreter
 * lock.
 */
#include "module/python_arguments.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "warp/reproject_params.hpp"

namespace py = pybind11;

namespace gridmill::module {
namespace {

std::string type_name(const py::handle& value) {
    return py::str(py::type::handle_of(value).attr("__name__"));
}

}  // namespace

std::string path_argument(const py::handle& path) {
    if (py::isinstance<py::str>(path)) {
        return path.cast<std::string>();
    }
    py::module_ os = py::module_::import("os");
    // Checked ahead of os.fsdecode so that the error has this module's wording: an int such as 3
    // ends here.
    if (!py::isinstance<py::bytes>(path) && !py::hasattr(path, "__fspath__")) {
        throw py::type_error("expected a str, bytes or os.PathLike path, not " + type_name(path));
    }
    return os.attr("fsdecode")(path).cast<std::string>();
}

std::string geojson_argument(const py::handle& geojson) {
    if (py::isinstance<py::str>(geojson)) {
        return geojson.cast<std::string>();
    }
    py::object mapping;
    if (py::isinstance<py::dict>(geojson)) {
        // Borrowed because the caller keeps its own reference to the dict.
        mapping = py::reinterpret_borrow<py::object>(geojson);
    } else if (py::hasattr(geojson, "__geo_interface__")) {
        mapping = geojson.attr("__geo_interface__");
    } else {
        throw py::type_error(
            "clip() takes GeoJSON text, a GeoJSON dict or an object with __geo_interface__, "
            "not " +
            type_name(geojson));
    }
    return py::module_::import("json").attr("dumps")(mapping).cast<std::string>();
}

std::string crs_argument(const py::handle& crs, const char* argument) {
    if (py::isinstance<py::str>(crs)) {
        return crs.cast<std::string>();
    }
    if (py::hasattr(crs, "to_wkt")) {
        return crs.attr("to_wkt")().cast<std::string>();
    }
    throw py::type_error(std::string(argument) +
                         " takes CRS text or an object with to_wkt() (pyproj, rasterio), not " +
                         type_name(crs));
}

int32_t overviews_argument(const py::handle& overviews) {
    const std::string expected =
        "overviews must be 'auto', 'none' or a level number (0 = the first overview), not ";
    if (py::isinstance<py::str>(overviews)) {
        std::string text = overviews.cast<std::string>();
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (lower == "auto") {
            return warp::kOverviewsAuto;
        }
        if (lower == "none") {
            return warp::kOverviewsNone;
        }
        throw py::value_error(expected + "'" + text + "'");
    }
    // bool is a subclass of int and has __index__, so True would otherwise pass as level 1. A
    // float has no __index__, so 1.0 is refused too.
    if (py::isinstance<py::bool_>(overviews) || !py::hasattr(overviews, "__index__")) {
        throw py::type_error(expected + type_name(overviews));
    }
    const py::int_ level(py::reinterpret_borrow<py::object>(overviews));
    // Compared as Python integers, which have no fixed width: 2**40 gets this ValueError instead
    // of failing in the cast to int32_t below.
    if (level < py::int_(0) || level > py::int_(std::numeric_limits<int32_t>::max())) {
        throw py::value_error(expected + std::string(py::str(level)));
    }
    return level.cast<int32_t>();
}

py::object overviews_value(int32_t overviews) {
    if (overviews == warp::kOverviewsAuto) {
        return py::str("auto");
    }
    if (overviews == warp::kOverviewsNone) {
        return py::str("none");
    }
    return py::int_(overviews);
}

}  // namespace gridmill::module
