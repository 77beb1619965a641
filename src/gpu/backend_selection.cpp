#include "gpu/backend_selection.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#if GRIDMILL_HAS_CUDA
#include "gpu/cuda_device.hpp"
#endif

namespace gridmill::gpu {

DeviceRequest parse_device_request(const char* value) {
    const std::string_view text = value == nullptr ? "" : value;
    if (text.empty() || text == "auto") {
        return DeviceRequest::automatic;
    }
    if (text == "cpu") {
        return DeviceRequest::cpu;
    }
    if (text == "cuda") {
        return DeviceRequest::cuda;
    }
    throw std::runtime_error("GRIDMILL_DEVICE must be auto, cpu or cuda (got '" +
                             std::string(text) + "')");
}

Backend select_backend(DeviceRequest request) {
    if (request == DeviceRequest::cpu) {
        return Backend::cpu;
    }
#if GRIDMILL_HAS_CUDA
    const std::string problem = cuda_backend::unusable_reason();
    if (problem.empty()) {
        return Backend::cuda;
    }
    if (request == DeviceRequest::cuda) {
        throw std::runtime_error("CUDA error: " + problem);
    }
#else
    if (request == DeviceRequest::cuda) {
        throw std::runtime_error("CUDA error: this build has no CUDA support");
    }
#endif
    return Backend::cpu;
}

Backend active_backend() {
    // A function-local static: initialised once, thread-safely; a throwing selection is retried
    // (and throws again) at the next call.
    static const Backend backend =
        select_backend(parse_device_request(std::getenv("GRIDMILL_DEVICE")));
    return backend;
}

const char* backend_name(Backend backend) {
    return backend == Backend::cuda ? "cuda" : "cpu";
}

}  // namespace gridmill::gpu
