/*
 * Rejects a band list at the first entry outside the source's band count; an empty list passes.
 */
#include "algebra/band_range.hpp"

#include <stdexcept>
#include <string>

namespace gridmill::algebra {

void check_bands_in_source(const std::vector<int32_t>& bands, int32_t band_count) {
    for (const int32_t band : bands) {
        if (band < 0 || band >= band_count) {
            // Widened to 64 bits so that adding 1 to INT32_MAX cannot overflow.
            throw std::runtime_error("Band B" + std::to_string(int64_t{band} + 1) +
                                     " not in source: it has " + std::to_string(band_count) +
                                     (band_count == 1 ? " band" : " bands"));
        }
    }
}

}  // namespace gridmill::algebra
