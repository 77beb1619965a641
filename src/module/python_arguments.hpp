#pragma once
// The argument spellings the Python ecosystem passes where the library takes text: os.PathLike
// paths, GeoJSON as a dict or an object with __geo_interface__, CRS objects with to_wkt(), and
// gdalwarp's words for its overview levels.

#include <cstdint>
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

// reproject()'s overviews: 'auto' or 'none' in any case, or a level number (0 = the first
// overview), as ReprojectParams::overviews. Raises ValueError for another text or a negative
// number, TypeError for anything but a str or an integer.
int32_t overviews_argument(const pybind11::handle& overviews);

// The argument that overviews_argument reads as `overviews`: 'auto', 'none' or the number.
pybind11::object overviews_value(int32_t overviews);

}  // namespace gridmill::module
