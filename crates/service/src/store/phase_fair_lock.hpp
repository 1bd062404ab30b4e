#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace service::detail {

/// A phase-fair readers-writer lock: readers run in parallel; a writer waits
/// only for the readers that were inside when it arrived, and the readers
/// that arrive while it waits or runs go right after it, before the next
/// writer. So neither side starves the other: a reader waits for at most one
/// writer, a writer for one phase of readers and the writers before it.
///
/// Meets the SharedLockable requirements (std::shared_lock, std::unique_lock).
/// Meant for short critical sections: a waiter spins, then yields, and never
/// sleeps in the kernel. (Synchronized keeps a blocking std::shared_mutex for
/// functions of any length; the shared store holds this lock only for one
/// call of its repository.)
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
    const std::uint32_t writer =
        reader_in_.fetch_add(kReader, std::memory_order_acquire) & kWriterBits;
    if (writer != 0) {
      // A writer is waiting or inside: wait until its phase ends.
      Backoff backoff;
      while ((reader_in_.load(std::memory_order_acquire) & kWriterBits) == writer) {
        backoff.pause();
      }
    }
  }

  /// Leaves as a reader.
  void unlock_shared() noexcept { reader_out_.fetch_add(kReader, std::memory_order_release); }

  /// Enters as the one writer.
  void lock() noexcept {
    const std::uint32_t ticket = writer_in_.fetch_add(1, std::memory_order_relaxed);
    Backoff backoff;
    while (writer_out_.load(std::memory_order_acquire) != ticket) {
      backoff.pause();
    }
    // Announce the writer (and its phase) to arriving readers, then wait for
    // the readers that are inside.
    const std::uint32_t readers =
        reader_in_.fetch_add(kWriterPresent | (ticket & kPhase), std::memory_order_acquire);
    backoff = Backoff{};
    while (reader_out_.load(std::memory_order_acquire) != readers) {
      backoff.pause();
    }
  }

  /// Leaves as the writer; the readers that waited go next.
  void unlock() noexcept {
    reader_in_.fetch_and(~kWriterBits, std::memory_order_release);
    writer_out_.fetch_add(1, std::memory_order_release);
  }

 private:
  // The low byte of the reader counters holds the writer's bits; readers
  // count in the bits above.
  static constexpr std::uint32_t kReader = 0x100;
  static constexpr std::uint32_t kWriterBits = 0x3;
  static constexpr std::uint32_t kWriterPresent = 0x2;
  static constexpr std::uint32_t kPhase = 0x1;

  // Spins a little, then gives the core away.
  struct Backoff {
    unsigned spins = 0;
    void pause() noexcept {
      if (spins < kSpins) {
        ++spins;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        std::this_thread::yield();
      }
    }
    static constexpr unsigned kSpins = 64;
  };

  alignas(64) std::atomic<std::uint32_t> reader_in_{0};
  alignas(64) std::atomic<std::uint32_t> reader_out_{0};
  alignas(64) std::atomic<std::uint32_t> writer_in_{0};
  alignas(64) std::atomic<std::uint32_t> writer_out_{0};
};

}  // namespace service::detail
