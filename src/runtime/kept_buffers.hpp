#pragma once
// Large host buffers kept between executions. A buffer an execution frees is kept, while other
// executions run, for the next one that asks for about its size; when the last execution ends,
// every kept buffer goes back to the system. Back-to-back executions (the tasks of a Dask graph)
// then reuse pages already in place instead of faulting in and zeroing fresh ones, and an idle
// process holds nothing.

#include <cstddef>

namespace gridmill::runtime {

// Buffers this large or larger are kept; smaller ones come from and go to the C allocator.
inline constexpr std::size_t kKeptBufferMinBytes = std::size_t{4} << 20;

// `bytes` > 0 aligned to `alignment` (a power of two, at most 4096); a kept buffer of at least
// that size and at most a quarter more where there is one. Throws std::bad_alloc.
void* take_buffer(std::size_t bytes, std::size_t alignment);

// Hands back a buffer from take_buffer: kept, within a bound on the bytes kept, or freed.
void give_back_buffer(void* pointer) noexcept;

// Frees every kept buffer (when the last execution ends).
void release_kept_buffers() noexcept;

// The bytes kept now.
std::size_t kept_buffer_bytes() noexcept;

}  // namespace gridmill::runtime
