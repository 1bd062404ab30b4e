// The shared store's readers-writer lock: writers alone, readers together,
// neither side starved by the other, and a waiter that sleeps rather than
// spins while the lock is held.
#include "store/phase_fair_lock.hpp"

#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <latch>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

namespace service::detail {
namespace {

TEST(PhaseFairLock, WritersRunAloneReadersTogether) {
  PhaseFairLock lock;
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<bool> broken{false};
  std::int64_t guarded = 0;  // raised without atomics: only safe under the lock
  constexpr int kWriters = 2;
  constexpr int kReaders = 4;
  constexpr int kRounds = 20'000;
  {
    std::vector<std::jthread> threads;
    threads.reserve(kWriters + kReaders);
    for (int writer = 0; writer < kWriters; ++writer) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          const std::scoped_lock held(lock);
          if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0) {
            broken = true;
          }
          ++guarded;
          writers_inside.fetch_sub(1);
        }
      });
    }
    for (int reader = 0; reader < kReaders; ++reader) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          const std::shared_lock held(lock);
          readers_inside.fetch_add(1);
          if (writers_inside.load() != 0) {
            broken = true;
          }
          readers_inside.fetch_sub(1);
        }
      });
    }
  }
  EXPECT_FALSE(broken.load());
  EXPECT_EQ(guarded, std::int64_t{kWriters} * kRounds);
}

TEST(PhaseFairLock, ReadersShareIt) {
  // Every reader waits inside until all are inside: this ends only when
  // readers do not exclude one another.
  constexpr std::ptrdiff_t kReaders = 4;
  PhaseFairLock lock;
  std::barrier all_inside(kReaders);
  {
    std::vector<std::jthread> readers;
    readers.reserve(kReaders);
    for (std::ptrdiff_t reader = 0; reader < kReaders; ++reader) {
      readers.emplace_back([&] {
        const std::shared_lock held(lock);
        all_inside.arrive_and_wait();
      });
    }
  }
  SUCCEED();
}

// A side that keeps the lock busy must still let the other side through:
// with a lock that starves one side, these runs never end (and the test's
// time limit fails them). Busy readers hand the lock on to one another: each
// leaves only once another reader is inside (or after a while without one),
// so that with a lock that lets readers in past a waiting writer it is never
// free.
TEST(PhaseFairLock, NeitherReadersNorWritersStarve) {
  constexpr int kBusyThreads = 4;
  constexpr int kNeeded = 20;
  constexpr int kPatience = 500;
  for (const bool busy_readers : {true, false}) {
    SCOPED_TRACE(busy_readers ? "readers keep it busy" : "writers keep it busy");
    PhaseFairLock lock;
    std::atomic<bool> done{false};
    std::atomic<int> busy_rounds{0};
    std::atomic<int> readers_inside{0};
    {
      std::vector<std::jthread> busy;
      busy.reserve(kBusyThreads);
      for (int thread = 0; thread < kBusyThreads; ++thread) {
        busy.emplace_back([&] {
          while (!done.load()) {
            if (busy_readers) {
              const std::shared_lock held(lock);
              readers_inside.fetch_add(1);
              // Leaves the count (and then the lock) only while another
              // reader stays counted inside.
              int inside = readers_inside.load();
              for (int wait = 0; wait < kPatience; ++wait) {
                if (inside >= 2 && readers_inside.compare_exchange_weak(inside, inside - 1)) {
                  break;
                }
                std::this_thread::yield();
                inside = readers_inside.load();
              }
              if (inside < 2) {
                readers_inside.fetch_sub(1);
              }
              busy_rounds.fetch_add(1);
            } else {
              const std::scoped_lock held(lock);
              busy_rounds.fetch_add(1);
            }
          }
        });
      }
      // Once the busy side is under way, the other side gets in kNeeded times.
      while (busy_rounds.load() < 100) {
        std::this_thread::yield();
      }
      for (int entry = 0; entry < kNeeded; ++entry) {
        if (busy_readers) {
          const std::scoped_lock held(lock);
        } else {
          const std::shared_lock held(lock);
        }
      }
      done = true;
    }
    EXPECT_GE(busy_rounds.load(), 100);
  }
}

// Whether thread `tid` of this process sleeps in the kernel. Read from
// /proc/self/task/<tid>/stat, whose state letter follows the parenthesised
// thread name.
bool is_sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// A waiter gives its core away while the lock is held, so that on a machine
// with more threads than cores the holder gets to run. With a waiter that
// only spins, the holder never leaves (and the test's time limit fails it).
TEST(PhaseFairLock, AWaiterSleepsUntilTheHolderLeaves) {
  for (const bool waiter_reads : {true, false}) {
    SCOPED_TRACE(waiter_reads ? "a reader waits for a writer" : "a writer waits for a reader");
    PhaseFairLock lock;
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> waiter_inside{false};
    std::latch holding(1);
    {
      std::unique_lock<PhaseFairLock> held_exclusive(lock, std::defer_lock);
      std::shared_lock<PhaseFairLock> held_shared(lock, std::defer_lock);
      if (waiter_reads) {
        held_exclusive.lock();
      } else {
        held_shared.lock();
      }
      std::jthread waiting([&] {
        waiter = gettid();
        holding.wait();
        if (waiter_reads) {
          const std::shared_lock held(lock);
          waiter_inside = true;
        } else {
          const std::scoped_lock held(lock);
          waiter_inside = true;
        }
      });
      holding.count_down();
      while (waiter.load() == 0 || !is_sleeping(waiter.load())) {
        std::this_thread::yield();
      }
      EXPECT_FALSE(waiter_inside.load());
      if (waiter_reads) {
        held_exclusive.unlock();
      } else {
        held_shared.unlock();
      }
    }
    EXPECT_TRUE(waiter_inside.load());
  }
}

}  // namespace
}  // namespace service::detail
