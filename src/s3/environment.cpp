/*
 * Wraps getenv, copying the name first because a string_view need not end in a null character.
 */
#include "s3/environment.hpp"

#include <cstdlib>

namespace gridmill::s3 {

Environment process_environment() {
    return [](std::string_view name) {
        const char* value = std::getenv(std::string(name).c_str());
        return std::string(value != nullptr ? value : "");
    };
}

}  // namespace gridmill::s3
