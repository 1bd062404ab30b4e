#pragma once

namespace recipientd::http {

/// Hands the heap's free pages back to the system (glibc's malloc_trim; a
/// no-op elsewhere). Takes each allocator arena's lock in turn: for after a
/// burst of connections has gone, not for every request.
void return_free_memory() noexcept;

}  // namespace recipientd::http
