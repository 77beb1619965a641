#pragma once
// Checks a chain's band list against the band count of its source before any band is read.

#include <cstdint>
#include <vector>

namespace gridmill::algebra {

// Throws std::runtime_error "Band B5 not in source: it has 3 bands" ("1 band" when the source has
// one) for the first 0-based band of the list outside 0 .. band_count - 1.
void check_bands_in_source(const std::vector<int32_t>& bands, int32_t band_count);

}  // namespace gridmill::algebra
