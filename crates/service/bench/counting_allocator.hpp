#pragma once

#include <cstdint>

namespace service::bench {

// What the program's `operator new` has handed out on the calling thread.
// Every replaceable form of `operator new` and `operator delete` in this
// program goes through the counter (counting_allocator.cpp).
struct HeapCounts {
  std::uint64_t allocations = 0;
  // Bytes of the blocks now live, as the allocator sized them (at least what
  // was asked for), and their number; kept only while tracking is on.
  std::int64_t live_bytes = 0;
  std::int64_t live_blocks = 0;
};

HeapCounts heap_counts();

// While on, every allocation and release of this thread also updates
// `live_bytes` and `live_blocks`. A difference of two readings taken while it
// is on is the change of the live heap in between.
void track_live_heap(bool on);

// The allocator's own header in front of each block (glibc: 8 bytes).
inline constexpr std::int64_t kBlockHeaderBytes = 8;

}  // namespace service::bench
