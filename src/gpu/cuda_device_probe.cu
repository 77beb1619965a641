#include "gpu/cuda_device_probe.hpp"

#include <utility>

namespace gridmill::gpu::cuda_backend {
namespace {

// Any value but the zero the target starts as.
constexpr int kProbeValue = 0x5a5a5a5a;

__global__ void write_probe_value(int* target, int value) {
    *target = value;
}

CudaProbe unusable(cudaError_t status) {
    return {CudaState::unusable, cudaGetErrorString(status)};
}

CudaProbe run_probe_kernel() {
    int* target = nullptr;
    cudaError_t status = cudaMalloc(&target, sizeof(int));
    if (status != cudaSuccess) {
        return unusable(status);
    }
    // Zeroed first, so that only the kernel can have put the value there.
    status = cudaMemset(target, 0, sizeof(int));
    int value = kProbeValue;
    void* arguments[] = {&target, &value};
    if (status == cudaSuccess) {
        status = cudaLaunchKernel(reinterpret_cast<const void*>(&write_probe_value), dim3(1),
                                  dim3(1), arguments, 0, nullptr);
    }
    if (status == cudaSuccess) {
        status = cudaDeviceSynchronize();
    }
    int written = 0;
    if (status == cudaSuccess) {
        status = cudaMemcpy(&written, target, sizeof(int), cudaMemcpyDeviceToHost);
    }
    cudaFree(target);
    if (status != cudaSuccess) {
        return unusable(status);
    }
    if (written != kProbeValue) {
        return {CudaState::unusable, "the probe kernel did not write its value"};
    }
    return {CudaState::usable, {}};
}

}  // namespace

std::optional<CudaProbe> classify_device_query(cudaError_t status, int device_count,
                                               int driver_version) {
    if (status == cudaSuccess) {
        if (device_count > 0) {
            return std::nullopt;
        }
        return CudaProbe{CudaState::absent, cudaGetErrorString(cudaErrorNoDevice)};
    }
    // Absent, so the CPU is simply the normal case: the runtime found no device
    // (cudaErrorNoDevice, also what CUDA_VISIBLE_DEVICES="" gives), or no driver is installed.
    // Without a driver the runtime reports cudaErrorInsufficientDriver, or cudaErrorStubLibrary
    // when it finds only the toolkit's stub libcuda, and the driver version is 0. Every other
    // failure comes from an installed driver: one older than our runtime, a device held by another
    // process in exclusive mode, a driver that does not match its kernel module, ... A machine
    // with a driver has a device that the user may expect to be used: present but unusable.
    const bool no_driver = driver_version == 0 || status == cudaErrorStubLibrary;
    if (status == cudaErrorNoDevice || no_driver) {
        return CudaProbe{CudaState::absent, cudaGetErrorString(status)};
    }
    return unusable(status);
}

CudaProbe probe_device() {
    int device_count = 0;
    const cudaError_t status = cudaGetDeviceCount(&device_count);
    int driver_version = 0;
    // A driver that cannot even tell its version counts as none.
    if (cudaDriverGetVersion(&driver_version) != cudaSuccess) {
        driver_version = 0;
    }
    if (std::optional<CudaProbe> answer =
            classify_device_query(status, device_count, driver_version)) {
        return std::move(*answer);
    }
    return run_probe_kernel();
}

}  // namespace gridmill::gpu::cuda_backend
