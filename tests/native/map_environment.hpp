#pragma once

#include <map>
#include <string>
#include <string_view>

#include "s3/environment.hpp"

// An environment made of the given variables only, so tests never read or change the process's.
inline gridmill::s3::Environment map_environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](std::string_view name) {
        const auto found = variables.find(std::string(name));
        return found != variables.end() ? found->second : std::string();
    };
}
