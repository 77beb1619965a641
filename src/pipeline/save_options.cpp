/*
 * Turns the caller's layout choices for a saved GeoTIFF into checked values, and answers anything
 * else with a std::invalid_argument that quotes the rejected value.
 */
#include "pipeline/save_options.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "pipeline/option_names.hpp"

namespace gridmill::pipeline {

BigTiff bigtiff_from_name(std::string_view name) {
    for (const auto& [choice, text] :
         {std::pair{BigTiff::Auto, "auto"}, std::pair{BigTiff::Yes, "yes"},
          std::pair{BigTiff::No, "no"}}) {
        if (is_option_name(name, text)) {
            return choice;
        }
    }
    throw std::invalid_argument("Unknown bigtiff '" + std::string(name) +
                                "': use one of auto, yes, no");
}

void check_blocksize(int32_t blocksize) {
    // Both ends are allowed: 16 and 8192 pass, 8208 is too large, and 100 fails because 100 % 16
    // is 4.
    if (blocksize < 16 || blocksize > 8192 || blocksize % 16 != 0) {
        throw std::invalid_argument("blocksize " + std::to_string(blocksize) +
                                    " is not a multiple of 16 from 16 to 8192");
    }
}

}  // namespace gridmill::pipeline
