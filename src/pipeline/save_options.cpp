#include "pipeline/save_options.hpp"

#include <stdexcept>
#include <string>

namespace gridmill::pipeline {

BigTiff bigtiff_from_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    if (lower == "auto") {
        return BigTiff::Auto;
    }
    if (lower == "yes") {
        return BigTiff::Yes;
    }
    if (lower == "no") {
        return BigTiff::No;
    }
    throw std::invalid_argument("Unknown bigtiff '" + std::string(name) +
                                "': use one of auto, yes, no");
}

void check_blocksize(int32_t blocksize) {
    if (blocksize < 16 || blocksize > 8192 || blocksize % 16 != 0) {
        throw std::invalid_argument("blocksize " + std::to_string(blocksize) +
                                    " is not a multiple of 16 from 16 to 8192");
    }
}

}  // namespace gridmill::pipeline
