#include "runtime/runtime_settings.hpp"

#include <atomic>

#include <omp.h>

#include "runtime/host_memory.hpp"

namespace gridmill::runtime {

const int32_t worker_thread_count = clamp_worker_threads(omp_get_max_threads());

namespace {
// Written once (at import, or by the first engine that finds it 0), then only read.
std::atomic<uint64_t> ram_budget{0};
}  // namespace

uint64_t ram_budget_bytes() {
    return ram_budget.load(std::memory_order_relaxed);
}

void ensure_ram_budget() {
    if (ram_budget.load(std::memory_order_relaxed) == 0) {
        ram_budget.store(ram_budget_from_available(available_host_memory_bytes()),
                         std::memory_order_relaxed);
    }
}

}  // namespace gridmill::runtime
