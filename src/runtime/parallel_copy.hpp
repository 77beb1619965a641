#pragma once
// Copying a large buffer into memory nobody has touched yet. The cost there is the kernel's page
// faults on the destination, not the copy itself, and faults on different threads run side by side.

#include <cstdint>

namespace gridmill::runtime {

// Copies `bytes` from `source` to `destination` (which must not overlap) on up to `threads`
// threads, the calling one included, each taking a run of 2 MiB pieces counted from the start.
// Copies under 32 MiB, and any piece whose thread cannot be started, are copied on the calling
// thread.
void copy_in_parallel(void* destination, const void* source, uint64_t bytes, int32_t threads);

}  // namespace gridmill::runtime
