#pragma once
// Marks the per-pixel functions that both the CUDA kernels and the CPU launchers call. Empty for
// the host compiler, so those functions are ordinary inline C++ there.

#if defined(__CUDACC__)
#define GRIDMILL_HOST_DEVICE __host__ __device__
#else
#define GRIDMILL_HOST_DEVICE
#endif
