#pragma once
// The module-wide values: set once, at library load and at import, only read afterwards.

#include <cstdint>

namespace gridmill::runtime {

// Host worker threads of the engines: omp_get_max_threads() at library load, clamped to 1..11.
extern const int32_t worker_thread_count;

// The engines' host-memory budget: 0.55 × MemAvailable at import.
uint64_t ram_budget_bytes();

// Computes the budget if it is still 0 (at import; the engines call it too).
void ensure_ram_budget();

}  // namespace gridmill::runtime
