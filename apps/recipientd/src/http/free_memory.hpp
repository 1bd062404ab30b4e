#pragma once

#include <cstddef>

namespace recipientd::http {

/// Hands the heap's free pages back to the system (glibc's malloc_trim; a
/// no-op elsewhere). Takes each allocator arena's lock in turn: for after a
/// burst of connections has gone, not for every request.
void return_free_memory() noexcept;

/// When the connections that once held memory have mostly gone: a peak of
/// at least `kTrimPeak` connections since the last trim, and a quarter of it
/// or fewer left open.
inline constexpr std::size_t kTrimPeak = 256;
[[nodiscard]] constexpr bool worth_trimming(std::size_t peak, std::size_t open) noexcept {
  return peak >= kTrimPeak && open * 4 <= peak;
}

}  // namespace recipientd::http
