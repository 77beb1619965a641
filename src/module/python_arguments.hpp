#pragma once
// The argument spellings the Python ecosystem passes where the library takes text: os.PathLike
// paths, GeoJSON as a dict or an object with __geo_interface__, CRS objects with to_wkt().

#include <string>

#include <pybind11/pybind11.h>

namespace gridmill::module {

// A str, bytes or os.PathLike path as text (os.fsdecode). Raises TypeError for anything else.
std::string path_argument(const pybind11::handle& path);

// GeoJSON text from a str, a dict (GeoJSON's mapping) or an object with __geo_interface__ (a
// shapely geometry). Raises TypeError for anything else.
std::string geojson_argument(const pybind11::handle& geojson);

// CRS text from a str, or the WKT of an object with to_wkt() (pyproj's or rasterio's CRS).
// Raises TypeError naming `argument` for anything else.
std::string crs_argument(const pybind11::handle& crs, const char* argument);

}  // namespace gridmill::module
