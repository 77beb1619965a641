#include "warp/resampling.hpp"

namespace gridmill::warp {
namespace {

struct ResamplingName {
    Resampling method;
    const char* name;
};

// The one list of names. The first entry is also what a name outside the list selects.
constexpr ResamplingName kResamplingNames[] = {
    {Resampling::bilinear, "bilinear"},
    {Resampling::nearest, "nearest"},
};

}  // namespace

const char* resampling_name(Resampling resampling) {
    for (const ResamplingName& entry : kResamplingNames) {
        if (entry.method == resampling) {
            return entry.name;
        }
    }
    return kResamplingNames[0].name;
}

Resampling resampling_from_name(std::string_view name) {
    for (const ResamplingName& entry : kResamplingNames) {
        if (name == entry.name) {
            return entry.method;
        }
    }
    return kResamplingNames[0].method;
}

}  // namespace gridmill::warp
