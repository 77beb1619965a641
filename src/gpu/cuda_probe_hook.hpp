#pragma once
// Test hook: lets the test suites hand the backend selection a failed CUDA probe, so that the
// fallback, its warning and the "cuda" request's error can be tested on machines without a GPU
// as well as with one. Only CUDA builds read it, at each selection; it is never set in use.
//
//   GRIDMILL_TEST_CUDA_PROBE=absent:<text>    as if no device were there, the runtime saying <text>
//   GRIDMILL_TEST_CUDA_PROBE=unusable:<text>  as if a device were there and failed with <text>
//
// A usable device cannot be injected: the engines would then run CUDA code on no device.

#include <optional>

#include "gpu/cuda_probe.hpp"

namespace gridmill::gpu {

inline constexpr char kCudaProbeHookVariable[] = "GRIDMILL_TEST_CUDA_PROBE";

// The probe result a value of the hook variable injects: none when the value is null or empty.
// Any value other than the two forms above (with a non-empty text) throws std::runtime_error.
std::optional<CudaProbe> injected_cuda_probe(const char* value);

}  // namespace gridmill::gpu
