/*
 * Matches the hook's text against two prefixes and keeps the rest as the reason, so "absent:no
 * driver" gives the absent state with reason "no driver".
 */
#include "gpu/cuda_probe_hook.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace gridmill::gpu {

std::optional<CudaProbe> injected_cuda_probe(const char* value) {
    const std::string_view text = value == nullptr ? "" : value;
    if (text.empty()) {
        return std::nullopt;
    }
    const struct {
        std::string_view prefix;
        CudaState state;
    } forms[] = {{"absent:", CudaState::absent}, {"unusable:", CudaState::unusable}};
    for (const auto& form : forms) {
        // The size test turns down a bare "absent:", which then reaches the throw, so an injected
        // failure always has a reason.
        if (text.starts_with(form.prefix) && text.size() > form.prefix.size()) {
            return CudaProbe{form.state, std::string(text.substr(form.prefix.size()))};
        }
    }
    throw std::runtime_error(std::string(kCudaProbeHookVariable) +
                             " must be absent:<text> or unusable:<text> (got '" +
                             std::string(text) + "')");
}

}  // namespace gridmill::gpu
