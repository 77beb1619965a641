/*
 * Parses the kernel's memory report, scales and clamps the resulting settings, and advises huge
 * pages for large buffers. Unreadable memory figures end up as 0 instead of an error.
 */
#include "runtime/host_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace gridmill::runtime {

std::optional<uint64_t> parse_mem_available(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    size_t at = 0;
    while (at < meminfo.size()) {
        // A last line without a newline ends at the end of the text; `at` then lies past the size
        // and the loop stops.
        const size_t end = std::min(meminfo.find('\n', at), meminfo.size());
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) {
            continue;
        }
        line.remove_prefix(key.size());
        const size_t digits = line.find_first_not_of(' ');
        if (digits == std::string_view::npos) {
            return std::nullopt;
        }
        uint64_t kib = 0;
        const auto [rest, error] =
            std::from_chars(line.data() + digits, line.data() + line.size(), kib);
        // The number must be followed by exactly " kB". "MemAvailable: 2048 kB" gives 2048 × 1024
        // = 2097152 bytes, while a number too large for 64 bits sets `error`.
        if (error != std::errc() || std::string_view(rest, line.data() + line.size()) != " kB") {
            return std::nullopt;
        }
        return kib * 1024;
    }
    return std::nullopt;
}

uint64_t available_host_memory_bytes() {
    std::ifstream file("/proc/meminfo");
    std::stringstream text;
    text << file.rdbuf();
    return parse_mem_available(text.str()).value_or(0);
}

uint64_t fraction_of(uint64_t available_bytes, double fraction) {
    return static_cast<uint64_t>(fraction * static_cast<double>(available_bytes));
}

int32_t clamp_worker_threads(int max_threads) {
    return std::clamp(max_threads, 1, 11);
}

void advise_huge_pages(void* pointer, uint64_t bytes) {
    constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
    // From 4 MiB up, a buffer contains at least one whole huge page wherever it starts.
    if (bytes < 2 * kHugePage) {
        return;
    }
    const auto start = reinterpret_cast<uintptr_t>(pointer);
    // Rounds the start up and the end down, so memory outside the buffer is never advised: 5 MiB
    // starting at address 1 MiB gives the range from 2 MiB to 6 MiB.
    const uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t end = (start + bytes) / kHugePage * kHugePage;
    if (end > first) {
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

}  // namespace gridmill::runtime
