#pragma once
// Reading a clip's GeoJSON text into OGR geometries.

#include <ogr_geometry.h>

#include <string>
#include <vector>

namespace gridmill::clip {

// The geometries of a GeoJSON geometry, Feature or FeatureCollection, in document order. A
// Feature with a null geometry and a geometry with empty coordinates give nothing. Throws
// std::runtime_error "Invalid GeoJSON for clip operation." when the text is none of these, or is
// not exactly one strict JSON value: anything but JSON whitespace (space, tab, CR, LF) after it
// counts as invalid.
std::vector<OGRGeometryUniquePtr> parse_clip_geojson(const std::string& geojson);

}  // namespace gridmill::clip
