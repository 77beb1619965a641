/*
 * Answers from an injected result if there is one, before the real device is touched, and
 * otherwise from the device; without CUDA support the answer is fixed.
 */
#include "gpu/cuda_probe.hpp"

#if GRIDMILL_HAS_CUDA
#include <cstdlib>
#include <optional>
#include <utility>

#include "gpu/cuda_device_probe.hpp"
#include "gpu/cuda_probe_hook.hpp"
#endif

namespace gridmill::gpu {

CudaProbe probe_cuda() {
#if GRIDMILL_HAS_CUDA
    std::optional<CudaProbe> injected = injected_cuda_probe(std::getenv(kCudaProbeHookVariable));
    if (injected) {
        return std::move(*injected);
    }
    return cuda_backend::probe_device();
#else
    return {CudaState::absent, "this build has no CUDA support"};
#endif
}

}  // namespace gridmill::gpu
