#include "work/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace recipientd {

WorkerPool::WorkerPool(std::size_t workers, std::chrono::milliseconds queue_timeout)
    : queue_timeout_(queue_timeout) {
  workers_.reserve(std::max<std::size_t>(workers, 1));
  for (std::size_t index = 0; index < std::max<std::size_t>(workers, 1); ++index) {
    workers_.emplace_back([this](const std::stop_token& stop) { work(stop); });
  }
  timekeeper_ = std::jthread([this](const std::stop_token& stop) { keep_time(stop); });
}

WorkerPool::~WorkerPool() {
  for (std::jthread& worker : workers_) {
    worker.request_stop();
  }
  timekeeper_.request_stop();
  workers_.clear();
  timekeeper_ = {};
  // Nothing runs any more: what still waits is told it will not start.
  for (Waiting& waiting : waiting_) {
    waiting.job(Start::TooLate);
  }
}

void WorkerPool::submit(Job job) {
  {
    const std::scoped_lock lock(mutex_);
    waiting_.push_back(Waiting{.job = std::move(job), .deadline = Clock::now() + queue_timeout_});
  }
  work_ready_.notify_one();
}

void WorkerPool::work(const std::stop_token& stop) {
  while (true) {
    Job job;
    Start start = Start::InTime;
    {
      std::unique_lock lock(mutex_);
      // A closing pool starts nothing more, even with jobs waiting.
      if (!work_ready_.wait(lock, stop, [this] { return !waiting_.empty(); }) ||
          stop.stop_requested()) {
        return;
      }
      Waiting& front = waiting_.front();
      start = Clock::now() <= front.deadline ? Start::InTime : Start::TooLate;
      job = std::move(front.job);
      waiting_.pop_front();
    }
    job(start);
  }
}

void WorkerPool::keep_time(const std::stop_token& stop) {
  // It looks at the queue at a fixed pace rather than being woken by each
  // job, which would cost a wake-up per request: a late job is told at most
  // one tick after its timeout.
  const auto tick = std::clamp<Clock::duration>(queue_timeout_ / 20, std::chrono::milliseconds(1),
                                                std::chrono::milliseconds(10));
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (waiting_.empty() || Clock::now() <= waiting_.front().deadline) {
      stopping_.wait_for(lock, stop, tick, [] { return false; });
      continue;
    }
    Job late = std::move(waiting_.front().job);
    waiting_.pop_front();
    lock.unlock();
    late(Start::TooLate);
    lock.lock();
  }
}

}  // namespace recipientd
