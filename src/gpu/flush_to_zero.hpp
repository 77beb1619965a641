#pragma once
// The GPU's fast-math treatment of subnormals on the CPU: while a FlushToZeroScope lives, the
// calling thread's SSE arithmetic reads subnormal inputs as zero (DAZ) and flushes subnormal
// results to zero (FTZ), both keeping the sign. The thread's previous mode returns at scope exit.

#include <cstdint>

#if !defined(__SSE2__)
#error "The CPU backend needs SSE2 (x86-64) for its flush-to-zero mode"
#endif
#include <xmmintrin.h>

namespace gridmill::gpu {

struct FlushToZeroScope {
    static constexpr uint32_t kFlushToZero = 0x8000;       // MXCSR.FTZ
    static constexpr uint32_t kDenormalsAreZero = 0x0040;  // MXCSR.DAZ

    FlushToZeroScope() : saved(_mm_getcsr()) {
        _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
    }
    ~FlushToZeroScope() { _mm_setcsr(saved); }
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

    uint32_t saved;
};

}  // namespace gridmill::gpu
