#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "service/store/store_error.hpp"

namespace service::pg {

// The sequencer passes of one process, one at a time and shared: a call that
// needs every entry committed before it numbered is served by the first pass
// to start after it, whoever runs it. While a pass runs, the calls that
// arrive wait here, holding no connection, for the next one, which the first
// of them runs for all: however many calls read the feed at once, the
// process queues at most one pass on the feed's lock. Thread-safe.
class SharedPasses {
 public:
  // What a pass gives: whether it left entries without positions behind.
  using Outcome = std::expected<bool, StoreError>;

  // The outcome of a pass that started after this call: `pass` run on this
  // thread, or another call's.
  template <typename Pass>
  Outcome after_a_pass(const Pass& pass) {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = started_ + 1;
    while (finished_ < wanted) {
      if (running_) {
        finished_changed_.wait(lock);
        continue;
      }
      running_ = true;
      const std::uint64_t mine = ++started_;
      lock.unlock();
      std::optional<Outcome> outcome;
      try {
        outcome.emplace(pass());
      } catch (...) {
        lock.lock();
        running_ = false;
        finished_changed_.notify_all();
        throw;
      }
      lock.lock();
      running_ = false;
      finished_ = mine;
      last_ = std::move(*outcome);
      finished_changed_.notify_all();
    }
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  std::uint64_t started_ = 0;   // passes started; guarded by `mutex_`
  std::uint64_t finished_ = 0;  // the number of the last pass to end; guarded by `mutex_`
  bool running_ = false;        // guarded by `mutex_`
  Outcome last_{false};         // the last pass's outcome; guarded by `mutex_`
};

}  // namespace service::pg
