// Replaces the global allocation functions of the benchmark program with
// counting ones over malloc, so that a benchmark can report the heap
// allocations of the operation it measures.

#include "counting_allocator.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace service::bench {

namespace {

// Per thread, so that counting costs no atomic operation and a measured
// operation only sees its own thread's allocations. Global, because the
// replaced `operator new` below is the only way into them.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
thread_local HeapCounts counts;
thread_local bool tracking = false;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void* allocate(std::size_t size, std::size_t alignment) {
  if (size == 0) {
    size = 1;
  }
  // The allocation functions themselves: below them there is only malloc.
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(size)  // NOLINT(cppcoreguidelines-no-malloc)
                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (block == nullptr) {
    return nullptr;
  }
  ++counts.allocations;
  if (tracking) {
    counts.live_bytes += static_cast<std::int64_t>(malloc_usable_size(block));
    ++counts.live_blocks;
  }
  return block;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* block = allocate(size, alignment);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) {
    return;
  }
  if (tracking) {
    counts.live_bytes -= static_cast<std::int64_t>(malloc_usable_size(block));
    --counts.live_blocks;
  }
  // Every block came from malloc or aligned_alloc above.
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
  std::free(block);
}

}  // namespace

HeapCounts heap_counts() {
  return counts;
}

void track_live_heap(bool on) {
  tracking = on;
}

}  // namespace service::bench

using service::bench::allocate;
using service::bench::allocate_or_throw;
using service::bench::release;

constexpr std::size_t kDefault = alignof(std::max_align_t);

void* operator new(std::size_t size) {
  return allocate_or_throw(size, kDefault);
}
void* operator new[](std::size_t size) {
  return allocate_or_throw(size, kDefault);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, kDefault);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, kDefault);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept {
  release(block);
}
void operator delete[](void* block) noexcept {
  release(block);
}
void operator delete(void* block, std::size_t) noexcept {
  release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}
