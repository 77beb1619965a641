#include "clip/clip_geojson.hpp"

#include <cpl_json.h>

#include <stdexcept>
#include <utility>

#include "source/gdal_errors.hpp"

namespace gridmill::clip {

namespace {

[[noreturn]] void fail_invalid() {
    throw std::runtime_error("Invalid GeoJSON for clip operation.");
}

void read_geometry(const CPLJSONObject& object, std::vector<OGRGeometryUniquePtr>& out) {
    OGRGeometryUniquePtr geometry(OGRGeometryFactory::createFromGeoJson(object));
    if (geometry) {
        out.push_back(std::move(geometry));
        return;
    }
    // GeoJSON lets empty coordinates stand for an empty geometry; OGR rejects them.
    const CPLJSONObject coordinates = object.GetObj("coordinates");
    const bool empty =
        coordinates.GetType() == CPLJSONObject::Type::Array && coordinates.ToArray().Size() == 0;
    if (!empty) {
        fail_invalid();
    }
}

void read_object(const CPLJSONObject& object, std::vector<OGRGeometryUniquePtr>& out) {
    if (object.GetType() != CPLJSONObject::Type::Object) {
        fail_invalid();
    }
    const std::string type = object.GetString("type");
    if (type == "FeatureCollection") {
        const CPLJSONArray features = object.GetArray("features");
        if (!features.IsValid()) {
            fail_invalid();
        }
        for (const CPLJSONObject& feature : features) {
            read_object(feature, out);
        }
    } else if (type == "Feature") {
        const CPLJSONObject geometry = object.GetObj("geometry");
        if (!geometry.IsValid()) {
            fail_invalid();
        }
        if (geometry.GetType() != CPLJSONObject::Type::Null) {
            read_geometry(geometry, out);
        }
    } else {
        read_geometry(object, out);
    }
}

}  // namespace

std::vector<OGRGeometryUniquePtr> parse_clip_geojson(const std::string& geojson) {
    // The failures are ours to report; keep GDAL's own messages off the terminal.
    const source::QuietGdalErrors quiet;
    CPLJSONDocument document;
    if (!document.LoadMemory(geojson)) {
        fail_invalid();
    }
    std::vector<OGRGeometryUniquePtr> geometries;
    read_object(document.GetRoot(), geometries);
    return geometries;
}

}  // namespace gridmill::clip
