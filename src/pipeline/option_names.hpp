#pragma once
// The names callers give for options (types, codecs, layouts), matched as GDAL and rasterio match
// them: in any case.

#include <string_view>

namespace gridmill::pipeline {

// Whether `given` is `name` (lower case) in any case of ASCII letters.
inline bool is_option_name(std::string_view given, std::string_view name) {
    if (given.size() != name.size()) {
        return false;
    }
    for (size_t i = 0; i < given.size(); ++i) {
        const char c = given[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != name[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace gridmill::pipeline
