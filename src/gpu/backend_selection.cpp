/*
 * Turns the device setting's text into a request, then settles that request against a probe, which
 * runs at most once per selection and not at all for the CPU.
 */
#include "gpu/backend_selection.hpp"
#include "gpu/cuda_error.hpp"

#include <stdexcept>
#include <string_view>

namespace gridmill::gpu {

DeviceRequest parse_device_request(const char* value) {
    // Null is replaced first because a string_view cannot be built from a null pointer.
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

BackendSelection select_backend(DeviceRequest request, const std::function<CudaProbe()>& probe) {
    if (request == DeviceRequest::cpu) {
        return {Backend::cpu, {}};
    }
    const CudaProbe cuda = probe();
    if (cuda.state == CudaState::usable) {
        return {Backend::cuda, {}};
    }
    if (request == DeviceRequest::cuda) {
        throw CudaError("CUDA error: " + cuda.reason);
    }
    // An absent device skips this branch and leaves the reason empty, so only a device that is
    // there but unusable gives the caller something to report.
    if (cuda.state == CudaState::unusable) {
        return {Backend::cpu, cuda.reason};
    }
    return {Backend::cpu, {}};
}

const char* backend_name(Backend backend) {
    return backend == Backend::cuda ? "cuda" : "cpu";
}

}  // namespace gridmill::gpu
