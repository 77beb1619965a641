#include "module/python_arguments.hpp"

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

}  // namespace gridmill::module
