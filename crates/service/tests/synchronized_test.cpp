// Synchronized<T>: readers share the lock, writers have it alone, and the
// lock is held exactly while the caller's function runs.
#include "service/synchronized.hpp"

#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

namespace service {
namespace {

// Only a mutable Synchronized has `write`; both have `read`.
template <typename Shared>
concept Writable = requires(Shared& shared) { shared.write([](auto&) {}); };
static_assert(Writable<Synchronized<int>>);
static_assert(!Writable<const Synchronized<int>>);
static_assert(!std::is_copy_constructible_v<Synchronized<int>>);
static_assert(!std::is_move_constructible_v<Synchronized<int>>);

TEST(Synchronized, FunctionsSeeTheValueAndReturnTheirResult) {
  Synchronized<std::vector<std::string>> shared(std::vector<std::string>{"a"});
  shared.write([](std::vector<std::string>& value) { value.emplace_back("b"); });
  const Synchronized<std::vector<std::string>>& view = shared;
  EXPECT_EQ(view.read([](const std::vector<std::string>& value) { return value.size(); }), 2U);
  EXPECT_EQ(shared.write([](std::vector<std::string>& value) { return value.back(); }), "b");
}

TEST(Synchronized, HoldsMoveOnlyValues) {
  Synchronized<std::unique_ptr<int>> shared(std::make_unique<int>(7));
  EXPECT_EQ(shared.read([](const std::unique_ptr<int>& value) { return *value; }), 7);
}

TEST(Synchronized, ReadersShareTheLock) {
  // Every reader waits inside `read` until all readers are inside: this ends
  // only when readers do not exclude one another.
  constexpr std::ptrdiff_t kReaders = 4;
  const Synchronized<int> shared(1);
  std::barrier all_inside(kReaders);
  std::atomic<int> sum = 0;
  {
    std::vector<std::jthread> readers;
    readers.reserve(kReaders);
    for (std::ptrdiff_t i = 0; i < kReaders; ++i) {
      readers.emplace_back([&] {
        sum += shared.read([&](const int& value) {
          all_inside.arrive_and_wait();
          return value;
        });
      });
    }
  }
  EXPECT_EQ(sum, kReaders);
}

// Whether thread `tid` of this process sleeps in the kernel, as a thread
// blocked on a lock does. Read from /proc/self/task/<tid>/stat, whose state
// letter follows the parenthesised thread name.
bool is_sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

enum class Access : std::uint8_t { Read, Write };

const char* name_of(Access access) {
  return access == Access::Read ? "read" : "write";
}

// Holds the lock by `held` and, while inside, has another thread try to get
// in by `tried`; true when that thread got in while the holder was inside.
//
// The holder stays inside until the other thread either got in beside it or
// sleeps in the kernel waiting for the lock, so that the overlap, when the
// lock allows it, happens in every run, and otherwise the holder leaves as
// soon as the other thread is known to wait.
bool got_in_beside(Access held, Access tried) {
  Synchronized<int> shared(0);
  const auto access = [&shared](Access how, const auto& body) {
    if (how == Access::Read) {
      static_cast<void>(shared.read([&](const int&) { return body(); }));
    } else {
      static_cast<void>(shared.write([&](int&) { return body(); }));
    }
  };
  std::atomic<bool> holder_inside = false;
  std::atomic<bool> trier_inside = false;
  std::atomic<bool> beside = false;
  std::atomic<pid_t> trier = 0;
  std::latch holder_entered(1);
  std::latch trier_about_to_try(1);
  std::jthread trying([&] {
    holder_entered.wait();
    trier = gettid();
    trier_about_to_try.count_down();
    access(tried, [&] {
      beside = holder_inside.load();
      trier_inside = true;
      return 0;
    });
  });
  access(held, [&] {
    holder_inside = true;
    holder_entered.count_down();
    trier_about_to_try.wait();
    while (!trier_inside && !is_sleeping(trier)) {
      std::this_thread::yield();
    }
    holder_inside = false;
    return 0;
  });
  trying.join();
  return beside;
}

TEST(Synchronized, WritersExcludeReadersAndOneAnother) {
  struct Pair {
    Access held;
    Access tried;
  };
  for (const Pair pair : {Pair{Access::Write, Access::Write}, Pair{Access::Write, Access::Read},
                          Pair{Access::Read, Access::Write}}) {
    EXPECT_FALSE(got_in_beside(pair.held, pair.tried))
        << "a " << name_of(pair.tried) << " got in while a " << name_of(pair.held)
        << " held the lock";
  }
  // The way of checking tells an open lock: readers do get in beside a reader.
  EXPECT_TRUE(got_in_beside(Access::Read, Access::Read));
}

TEST(Synchronized, ManyWritersAndReadersLoseNoUpdate) {
  constexpr int kWriters = 4;
  constexpr int kReaders = 2;
  constexpr int kRounds = 500;
  struct Counted {
    int count = 0;  // raised without atomics: only safe under the lock
    bool writing = false;
  };
  Synchronized<Counted> shared;
  std::atomic<bool> overlapped = false;
  {
    std::vector<std::jthread> threads;
    threads.reserve(kWriters + kReaders);
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          shared.write([&](Counted& value) {
            if (value.writing) {
              overlapped = true;
            }
            value.writing = true;
            ++value.count;
            value.writing = false;
          });
        }
      });
    }
    for (int i = 0; i < kReaders; ++i) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          if (shared.read([](const Counted& value) { return value.writing; })) {
            overlapped = true;
          }
        }
      });
    }
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(shared.read([](const Counted& value) { return value.count; }), kWriters * kRounds);
}

TEST(Synchronized, ThrowingFunctionReleasesTheLock) {
  Synchronized<int> shared(0);
  EXPECT_THROW(shared.write([](int&) -> int { throw std::runtime_error("refused"); }),
               std::runtime_error);
  EXPECT_THROW(static_cast<void>(
                   shared.read([](const int&) -> int { throw std::runtime_error("refused"); })),
               std::runtime_error);
  // Another thread gets the lock: it was released on the way out.
  std::jthread([&] { shared.write([](int& value) { value = 5; }); }).join();
  EXPECT_EQ(shared.read([](const int& value) { return value; }), 5);
}

}  // namespace
}  // namespace service
