// libFuzzer target for the clip's GeoJSON reader: the input is the text given to clip(). Every
// input either gives geometries (none of them null) or raises the one clip error, "Invalid GeoJSON
// for clip operation."; anything else aborts, and libFuzzer keeps the input. The parser's own
// code is instrumented; GDAL's JSON and geometry code, which it calls, is not, but the sanitizers
// still catch what our code does with their results.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <cpl_error.h>

#include "clip/clip_geojson.hpp"

using namespace gridmill::clip;

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "clip GeoJSON: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        return true;
    }();
    static_cast<void>(quiet);
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        for (const OGRGeometryUniquePtr& geometry : parse_clip_geojson(text)) {
            require(geometry != nullptr, "a null geometry");
        }
    } catch (const std::runtime_error& error) {
        require(std::strcmp(error.what(), "Invalid GeoJSON for clip operation.") == 0,
                "an error other than the clip error");
    }
    return 0;
}
