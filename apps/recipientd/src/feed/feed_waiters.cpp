#include "feed/feed_waiters.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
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

// One parked reader. Lives on the registry's thread only.
struct Parked {
  Parked(asio::io_context& context, FeedWaiters::Resume resume_with)
      : resume(std::move(resume_with)), timer(context) {}

  FeedWaiters::Resume resume;
  asio::steady_timer timer;
  std::multimap<service::FeedPosition, std::shared_ptr<Parked>>::iterator where{};
  bool done = false;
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

  // On the registry's thread: takes `parked` out and resumes it with `wake`.
  // Memory running out ends the process, as everywhere.
  void wake(const std::shared_ptr<Parked>& parked, Wake wake) noexcept {
    if (parked->done) {
      return;
    }
    parked->done = true;
    try {
      parked->timer.cancel();
      readers.erase(parked->where);
      count.fetch_sub(1);
      Resume resume = std::move(parked->resume);
      if (wake != Wake::Moved || !options.resume_on_workers) {
        resume(wake);
        return;
      }
      workers.submit([resume = std::move(resume)](WorkerPool::Start start) mutable noexcept {
        resume(start == WorkerPool::Start::InTime ? Wake::Moved : Wake::NoWorker);
      });
    } catch (...) {
      std::terminate();
    }
  }

  // On the registry's thread: wakes the readers parked below `head`.
  void wake_below(service::FeedPosition head) noexcept {
    std::vector<std::shared_ptr<Parked>> moved;
    for (auto at = readers.begin(); at != readers.end() && at->first < head; ++at) {
      moved.push_back(at->second);
    }
    for (const auto& parked : moved) {
      wake(parked, Wake::Moved);
    }
  }

  void end_all() noexcept {
    std::vector<std::shared_ptr<Parked>> all;
    all.reserve(readers.size());
    for (const auto& [after, parked] : readers) {
      all.push_back(parked);
    }
    for (const auto& parked : all) {
      wake(parked, Wake::Ended);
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
  // On the registry's thread only: the parked readers by position.
  std::multimap<service::FeedPosition, std::shared_ptr<Parked>> readers;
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

void FeedWaiters::park(service::FeedPosition after, Clock::time_point deadline,
                       std::uint64_t rings_seen, Resume resume) {
  State& state = *state_;
  if (state.draining.load()) {
    resume(Wake::Ended);
    return;
  }
  if (state.count.fetch_add(1) == 0) {
    // Under the lock, so that a poller about to sleep sees the count.
    const std::scoped_lock lock(state.poll_mutex);
    state.poll_ready.notify_all();
  }
  state.post([&state, after, deadline, rings_seen, resume = std::move(resume)]() mutable {
    auto parked = std::make_shared<Parked>(state.context, std::move(resume));
    parked->where = state.readers.emplace(after, parked);
    if (state.draining.load()) {
      state.wake(parked, Wake::Ended);
      return;
    }
    // A write that returned after the reader's read, before it parked.
    if (state.bell.rings() != rings_seen) {
      state.wake(parked, Wake::Moved);
      return;
    }
    parked->timer.expires_at(deadline);
    parked->timer.async_wait([&state, parked](const boost::system::error_code& error) {
      if (!error) {
        state.wake(parked, Wake::Ended);
      }
    });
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
