/*
 * Translates between resampling methods and their names through one table, searched from the front
 * in both directions. Its order therefore matters: the first entry for a method is the name
 * reported for it, while later entries are accepted only as input. The error for an unknown name
 * builds its list from the same table.
 */
#include "warp/resampling.hpp"

#include <stdexcept>
#include <string>

namespace gridmill::warp {
namespace {

struct ResamplingName {
    Resampling method;
    const char* name;
};

// The one list of names, each method's own name first; further entries are other names gdalwarp
// also takes for a method.
constexpr ResamplingName kResamplingNames[] = {
    {Resampling::nearest, "nearest"}, {Resampling::bilinear, "bilinear"},
    {Resampling::cubic, "cubic"},     {Resampling::cubicspline, "cubicspline"},
    {Resampling::lanczos, "lanczos"}, {Resampling::average, "average"},
    {Resampling::rms, "rms"},         {Resampling::mode, "mode"},
    {Resampling::max, "max"},         {Resampling::min, "min"},
    {Resampling::med, "med"},         {Resampling::q1, "q1"},
    {Resampling::q3, "q3"},           {Resampling::sum, "sum"},
    {Resampling::nearest, "near"},
};

// Folds only the letters A to Z, so the result does not depend on the locale. The length check
// comes first and keeps b[k] in range.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t k = 0; k < a.size(); ++k) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k])) {
            return false;
        }
    }
    return true;
}

std::string method_names() {
    std::string names;
    for (const ResamplingName& entry : kResamplingNames) {
        // Skips aliases: "near" is left out because resampling_name gives "nearest" for its
        // method. The string_view makes this compare characters, not pointers.
        if (resampling_name(entry.method) == std::string_view(entry.name)) {
            names += (names.empty() ? "" : ", ") + std::string(entry.name);
        }
    }
    return names;
}

}  // namespace

const char* resampling_name(Resampling resampling) {
    for (const ResamplingName& entry : kResamplingNames) {
        if (entry.method == resampling) {
            return entry.name;
        }
    }
    // Reached only for a value with no table entry, which is reported as "nearest".
    return kResamplingNames[0].name;
}

Resampling resampling_from_name(std::string_view name) {
    for (const ResamplingName& entry : kResamplingNames) {
        if (same_ignoring_case(name, entry.name)) {
            return entry.method;
        }
    }
    // An empty name or one with surrounding spaces also ends here, as nothing is trimmed.
    throw std::invalid_argument("Unknown resampling '" + std::string(name) + "': use one of " +
                                method_names());
}

}  // namespace gridmill::warp
