// Synchronized<T>: readers share the lock, writers have it alone, and the
// lock is held exactly while the caller's function runs.
#include "service/synchronized.hpp"

#include <atomic>
#include <barrier>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

TEST(Synchronized, WritersExcludeReadersAndOneAnother) {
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
