#pragma once

#include <atomic>
#include <cstdint>

namespace service::detail {

/// A phase-fair readers-writer lock: readers run in parallel; a writer waits
/// only for the readers that were inside when it arrived, and the readers
/// that arrive while it waits or runs go right after it, before the next
/// writer. So neither side starves the other: a reader waits for at most one
/// writer, a writer for one phase of readers and the writers before it.
///
/// Meets the SharedLockable requirements (std::shared_lock, std::unique_lock).
/// A waiter spins a little, for the short critical sections it is made for,
/// then sleeps until the counter it waits on changes (std::atomic::wait), so
/// that waiters on a machine with more threads than cores do not take the
/// cores from the thread that holds the lock.
///
/// (The lock stays private to the store: Synchronized, a public template,
/// keeps std::shared_mutex, so its header holds nothing of this one.)
class PhaseFairLock {
 public:
  PhaseFairLock() = default;
  PhaseFairLock(const PhaseFairLock&) = delete;
  PhaseFairLock& operator=(const PhaseFairLock&) = delete;
  PhaseFairLock(PhaseFairLock&&) = delete;
  PhaseFairLock& operator=(PhaseFairLock&&) = delete;
  ~PhaseFairLock() = default;

  /// Enters as a reader.
  void lock_shared() noexcept {
    const std::uint32_t entered = reader_in_.fetch_add(kReader, std::memory_order_acquire);
    const std::uint32_t writer = entered & kWriterBits;
    if (writer != 0) {
      // A writer is waiting or inside: wait until its phase ends.
      wait_while(reader_in_, entered + kReader,
                 [writer](std::uint32_t seen) { return (seen & kWriterBits) == writer; });
    }
  }

  /// Leaves as a reader.
  void unlock_shared() noexcept {
    reader_out_.fetch_add(kReader, std::memory_order_release);
    reader_out_.notify_all();
  }

  /// Enters as the one writer.
  void lock() noexcept {
    const std::uint32_t ticket = writer_in_.fetch_add(1, std::memory_order_relaxed);
    wait_while(writer_out_, writer_out_.load(std::memory_order_acquire),
               [ticket](std::uint32_t seen) { return seen != ticket; });
    // Announce the writer (and its phase) to arriving readers, then wait for
    // the readers that are inside.
    const std::uint32_t readers =
        reader_in_.fetch_add(kWriterPresent | (ticket & kPhase), std::memory_order_acquire);
    wait_while(reader_out_, reader_out_.load(std::memory_order_acquire),
               [readers](std::uint32_t seen) { return seen != readers; });
  }

  /// Leaves as the writer; the readers that waited go next.
  void unlock() noexcept {
    reader_in_.fetch_and(~kWriterBits, std::memory_order_release);
    reader_in_.notify_all();
    writer_out_.fetch_add(1, std::memory_order_release);
    writer_out_.notify_all();
  }

 private:
  // The low byte of the reader counters holds the writer's bits; readers
  // count in the bits above.
  static constexpr std::uint32_t kReader = 0x100;
  static constexpr std::uint32_t kWriterBits = 0x3;
  static constexpr std::uint32_t kWriterPresent = 0x2;
  static constexpr std::uint32_t kPhase = 0x1;
  static constexpr unsigned kSpins = 64;

  // Waits while `blocked(counter)`, `seen` being the counter's last known
  // value: spins a little, then sleeps until the counter changes (every
  // change that can end a wait is notified).
  template <typename Blocked>
  static void wait_while(const std::atomic<std::uint32_t>& counter, std::uint32_t seen,
                         Blocked blocked) noexcept {
    for (unsigned spins = 0; blocked(seen); ++spins) {
      if (spins < kSpins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        counter.wait(seen, std::memory_order_acquire);
      }
      seen = counter.load(std::memory_order_acquire);
    }
  }

  alignas(64) std::atomic<std::uint32_t> reader_in_{0};
  alignas(64) std::atomic<std::uint32_t> reader_out_{0};
  alignas(64) std::atomic<std::uint32_t> writer_in_{0};
  alignas(64) std::atomic<std::uint32_t> writer_out_{0};
};

}  // namespace service::detail
