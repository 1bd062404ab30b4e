#include "feed/feed_waiters.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace recipientd {

namespace asio = boost::asio;

namespace {

// Readers wait under the position they have read up to and the most entries
// a page of theirs holds: the readers under one key share a read.
using WaitKey = std::pair<service::FeedPosition, std::size_t>;

// One parked reader. Lives on the registry's thread only.
struct Parked {
  Parked(asio::io_context& context, FeedWaiters::Resume resume_with)
      : resume(std::move(resume_with)), timer(context) {}

  FeedWaiters::Resume resume;
  asio::steady_timer timer;
  std::multimap<WaitKey, std::shared_ptr<Parked>>::iterator where{};
  bool done = false;
};

// A read of the feed queued for a store worker, with the readers that wait
// for it: readers woken at its position join it until it starts.
class QueuedRead {
 public:
  explicit QueuedRead(std::vector<FeedWaiters::Resume> resumes) : resumes_(std::move(resumes)) {}

  // Adds `more` to its readers; false (and `more` untouched) once it has
  // started.
  bool join(std::vector<FeedWaiters::Resume>& more) {
    const std::scoped_lock lock(mutex_);
    if (started_) {
      return false;
    }
    for (FeedWaiters::Resume& resume : more) {
      resumes_.push_back(std::move(resume));
    }
    return true;
  }

  // Starts it: its readers, whom no one joins any more.
  std::vector<FeedWaiters::Resume> start() {
    const std::scoped_lock lock(mutex_);
    started_ = true;
    return std::move(resumes_);
  }

 private:
  std::mutex mutex_;
  bool started_ = false;                      // guarded by `mutex_`
  std::vector<FeedWaiters::Resume> resumes_;  // guarded by `mutex_`
};

}  // namespace

struct FeedWaiters::State {
  State(service::RecipientStore& feed_store, WorkerPool& pool, FeedBell& feed_bell, Options given)
      : store(feed_store), workers(pool), bell(feed_bell), options(given) {}

  // Posts `work` to the registry's thread; memory running out ends the
  // process, as everywhere.
  template <typename Work>
  void post(Work&& work) noexcept {
    try {
      asio::post(context, std::forward<Work>(work));
    } catch (...) {
      std::terminate();
    }
  }

  // On the registry's thread: takes `parked` out of the registry and gives
  // its resume, or nothing when it was taken already.
  std::optional<Resume> take(const std::shared_ptr<Parked>& parked) noexcept {
    if (parked->done) {
      return std::nullopt;
    }
    parked->done = true;
    try {
      parked->timer.cancel();
    } catch (...) {
      std::terminate();
    }
    readers.erase(parked->where);
    count.fetch_sub(1);
    return std::move(parked->resume);
  }

  // On the registry's thread: ends the wait of `parked`.
  void end(const std::shared_ptr<Parked>& parked) noexcept {
    if (auto resume = take(parked); resume) {
      (*resume)(Woken{.wake = Wake::Ended, .page = nullptr, .rings = 0});
    }
  }

  // Reads the page after `key` once and resumes every one of `resumes`
  // with it; on the calling thread.
  void read_for(WaitKey key, std::vector<Resume>& resumes) noexcept {
    try {
      const std::uint64_t rings_before = bell.rings();
      const SharedPage page =
          std::make_shared<const SharedFeedPage>(store.read_changes(key.first, key.second));
      for (Resume& resume : resumes) {
        resume(Woken{.wake = Wake::Moved, .page = page, .rings = rings_before});
      }
    } catch (...) {
      std::terminate();
    }
  }

  // On the registry's thread: takes the readers of `group` (all under
  // `key`) out and reads the feed once for them, on a store worker when the
  // store's calls wait. Memory running out ends the process, as everywhere.
  void wake_group(WaitKey key, const std::vector<std::shared_ptr<Parked>>& group) noexcept {
    try {
      std::vector<Resume> resumes;
      resumes.reserve(group.size());
      for (const auto& parked : group) {
        if (auto resume = take(parked); resume) {
          resumes.push_back(std::move(*resume));
        }
      }
      if (resumes.empty()) {
        return;
      }
      if (!options.resume_on_workers) {
        read_for(key, resumes);
        return;
      }
      if (const auto queued = queued_reads.find(key);
          queued != queued_reads.end() && queued->second->join(resumes)) {
        return;
      }
      auto queued = std::make_shared<QueuedRead>(std::move(resumes));
      queued_reads.insert_or_assign(key, queued);
      workers.submit([this, key, queued](WorkerPool::Start start) noexcept {
        try {
          std::vector<Resume> readers_of = queued->start();
          post([this, key, queued] {
            if (const auto at = queued_reads.find(key);
                at != queued_reads.end() && at->second == queued) {
              queued_reads.erase(at);
            }
          });
          if (start == WorkerPool::Start::InTime) {
            read_for(key, readers_of);
            return;
          }
          for (Resume& resume : readers_of) {
            resume(Woken{.wake = Wake::NoWorker, .page = nullptr, .rings = 0});
          }
        } catch (...) {
          std::terminate();
        }
      });
    } catch (...) {
      std::terminate();
    }
  }

  // On the registry's thread: wakes the readers parked below `head`, one
  // read for each key.
  void wake_below(service::FeedPosition head) noexcept {
    try {
      std::vector<std::pair<WaitKey, std::vector<std::shared_ptr<Parked>>>> groups;
      for (auto at = readers.begin(); at != readers.end() && at->first.first < head; ++at) {
        if (groups.empty() || groups.back().first != at->first) {
          groups.emplace_back(at->first, std::vector<std::shared_ptr<Parked>>{});
        }
        groups.back().second.push_back(at->second);
      }
      for (const auto& [key, group] : groups) {
        wake_group(key, group);
      }
    } catch (...) {
      std::terminate();
    }
  }

  // On the registry's thread: the readers under `due` are to be read for
  // now; one read for each key, once the readers parking with them have
  // parked too.
  void wake_soon(WaitKey due) noexcept {
    try {
      due_keys.insert(due);
      if (due_posted) {
        return;
      }
      due_posted = true;
      post([this] {
        due_posted = false;
        const std::set<WaitKey> keys = std::move(due_keys);
        due_keys.clear();
        for (const WaitKey& key : keys) {
          std::vector<std::shared_ptr<Parked>> group;
          const auto [first, last] = readers.equal_range(key);
          for (auto at = first; at != last; ++at) {
            group.push_back(at->second);
          }
          wake_group(key, group);
        }
      });
    } catch (...) {
      std::terminate();
    }
  }

  void end_all() noexcept {
    std::vector<std::shared_ptr<Parked>> all;
    all.reserve(readers.size());
    for (const auto& [key, parked] : readers) {
      all.push_back(parked);
    }
    for (const auto& parked : all) {
      end(parked);
    }
  }

  // While readers are parked, asks the store for its head every poll
  // interval and wakes the readers below it.
  void poll(const std::stop_token& stop) {
    while (true) {
      {
        std::unique_lock lock(poll_mutex);
        poll_ready.wait(lock, [&] { return stop.stop_requested() || count.load() > 0; });
        if (poll_ready.wait_for(lock, options.poll_interval,
                                [&] { return stop.stop_requested(); })) {
          return;
        }
      }
      if (count.load() == 0) {
        continue;
      }
      // A store that cannot answer now is asked again at the next poll.
      if (const auto head = store.feed_head(); head) {
        post([this, moved_to = *head] { wake_below(moved_to); });
      }
    }
  }

  service::RecipientStore& store;
  WorkerPool& workers;
  FeedBell& bell;
  Options options;
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  // On the registry's thread only: the parked readers by key, the keys to
  // read for at once, and whether that read is posted.
  std::multimap<WaitKey, std::shared_ptr<Parked>> readers;
  std::set<WaitKey> due_keys;
  bool due_posted = false;
  // On the registry's thread only: the reads queued for a worker, by key.
  std::map<WaitKey, std::shared_ptr<QueuedRead>> queued_reads;
  std::atomic<std::size_t> count{0};      // readers parked or about to be
  std::atomic<bool> wake_pending{false};  // a wake of every reader is posted
  std::atomic<bool> draining{false};
  std::mutex poll_mutex;
  std::condition_variable_any poll_ready;  // a first reader parks, or the poller stops
  std::jthread thread;
  std::jthread poller;
};

FeedWaiters::FeedWaiters(service::RecipientStore& store, WorkerPool& workers, FeedBell& bell,
                         Options options)
    : state_(std::make_unique<State>(store, workers, bell, options)) {
  State& state = *state_;
  state.thread = std::jthread([&state] { state.context.run(); });
  if (options.poll_interval.count() > 0) {
    state.poller = std::jthread([&state](const std::stop_token& stop) { state.poll(stop); });
  }
  bell.attach(this);
}

FeedWaiters::~FeedWaiters() {
  state_->bell.attach(nullptr);
  drain();
  if (state_->poller.joinable()) {
    state_->poller.request_stop();
    {
      const std::scoped_lock lock(state_->poll_mutex);
    }
    state_->poll_ready.notify_all();
    state_->poller.join();
  }
  state_->guard.reset();
  state_->thread.join();
}

void FeedWaiters::park(service::FeedPosition after, std::size_t limit, Clock::time_point deadline,
                       std::optional<std::uint64_t> rings_seen, Resume resume) {
  State& state = *state_;
  const WaitKey key{after, limit};
  if (state.draining.load()) {
    if (rings_seen) {
      resume(Woken{.wake = Wake::Ended, .page = nullptr, .rings = 0});
      return;
    }
    // Not read yet: it reads once, alone, and parks again to be ended.
    std::vector<Resume> alone;
    alone.push_back(std::move(resume));
    state.read_for(key, alone);
    return;
  }
  if (state.count.fetch_add(1) == 0) {
    // Under the lock, so that a poller about to sleep sees the count.
    const std::scoped_lock lock(state.poll_mutex);
    state.poll_ready.notify_all();
  }
  state.post([&state, key, deadline, rings_seen, resume = std::move(resume)]() mutable {
    auto parked = std::make_shared<Parked>(state.context, std::move(resume));
    parked->where = state.readers.emplace(key, parked);
    if (state.draining.load()) {
      state.end(parked);
      return;
    }
    parked->timer.expires_at(deadline);
    parked->timer.async_wait([&state, parked](const boost::system::error_code& error) {
      if (!error) {
        state.end(parked);
      }
    });
    // Not read yet, or a write that returned after the reader's read,
    // before it parked: read for it with the others due now.
    if (!rings_seen || state.bell.rings() != *rings_seen) {
      state.wake_soon(key);
    }
  });
}

void FeedWaiters::drain() noexcept {
  if (state_->draining.exchange(true)) {
    return;
  }
  state_->post([&state = *state_] { state.end_all(); });
}

std::uint64_t FeedWaiters::rings() const noexcept {
  return state_->bell.rings();
}

std::size_t FeedWaiters::parked() const noexcept {
  return state_->count.load();
}

std::chrono::milliseconds FeedWaiters::queue_timeout() const noexcept {
  return state_->workers.queue_timeout();
}

void FeedWaiters::feed_moved() noexcept {
  State& state = *state_;
  if (state.count.load() == 0 || state.wake_pending.exchange(true)) {
    return;
  }
  state.post([&state] {
    state.wake_pending.store(false);
    state.wake_below(std::numeric_limits<service::FeedPosition>::max());
  });
}

}  // namespace recipientd
