#pragma once
// Host-memory arithmetic. The pure functions take their numbers as arguments so that tests can
// inject them; available_host_memory_bytes() is the one place that asks the operating system.

#include <cstdint>
#include <optional>
#include <string_view>

namespace gridmill::runtime {

// MemAvailable of a /proc/meminfo text, in bytes; nullopt when the line is missing or malformed.
std::optional<uint64_t> parse_mem_available(std::string_view meminfo);

// The currently available physical memory in bytes (0 when it cannot be read).
uint64_t available_host_memory_bytes();

// floor(fraction × available_bytes), computed in double and truncated toward zero.
uint64_t fraction_of(uint64_t available_bytes, double fraction);

// The engines' strip budget: 0.55 of the memory available at import.
inline uint64_t ram_budget_from_available(uint64_t available_bytes) {
    return fraction_of(available_bytes, 0.55);
}

// Asks the kernel to back the whole 2 MiB pages inside [pointer, pointer + bytes) with huge pages,
// for a buffer about to be written through: one fault per 2 MiB instead of one per 4 KiB. Buffers
// under 4 MiB and kernels that refuse are left as they are.
void advise_huge_pages(void* pointer, uint64_t bytes);

// omp_get_max_threads() clamped to the engines' 1..11 workers.
int32_t clamp_worker_threads(int max_threads);

}  // namespace gridmill::runtime
