#include "work/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace recipientd {

WorkerPool::WorkerPool(std::size_t workers, std::chrono::milliseconds queue_timeout)
    : queue_timeout_(queue_timeout) {
  workers_.reserve(std::max<std::size_t>(workers, 1));
  for (std::size_t index = 0; index < std::max<std::size_t>(workers, 1); ++index) {
    workers_.emplace_back([this] { work(); });
  }
  timekeeper_ = std::jthread([this] { keep_time(); });
}

WorkerPool::~WorkerPool() {
  {
    const std::scoped_lock lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  tick_.notify_all();
  workers_.clear();
  timekeeper_ = {};
  // Nothing runs any more: what still waits is told it will not start.
  for (Waiting& waiting : waiting_) {
    waiting.job(Start::TooLate);
  }
}

void WorkerPool::submit(Job job) {
  bool wake = false;
  {
    const std::scoped_lock lock(mutex_);
    waiting_.push_back(Waiting{.job = std::move(job), .deadline = Clock::now() + queue_timeout_});
    // A busy worker takes the job when it is done: no wake-up is needed.
    wake = idle_ != 0;
  }
  if (wake) {
    work_ready_.notify_one();
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_ready_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    --idle_;
    // A closing pool starts nothing more, even with jobs waiting.
    if (closing_) {
      return;
    }
    Waiting& front = waiting_.front();
    const Start start = Clock::now() <= front.deadline ? Start::InTime : Start::TooLate;
    Job job = std::move(front.job);
    waiting_.pop_front();
    lock.unlock();
    job(start);
    job = nullptr;
    lock.lock();
  }
}

void WorkerPool::keep_time() {
  // It looks at the queue at a fixed pace rather than being woken by each
  // job, which would cost a wake-up per request: a late job is told at most
  // one tick after its timeout.
  const auto tick = std::clamp<Clock::duration>(queue_timeout_ / 20, std::chrono::milliseconds(1),
                                                std::chrono::milliseconds(10));
  std::unique_lock lock(mutex_);
  while (!closing_) {
    if (waiting_.empty() || Clock::now() <= waiting_.front().deadline) {
      tick_.wait_for(lock, tick, [this] { return closing_; });
      continue;
    }
    Job late = std::move(waiting_.front().job);
    waiting_.pop_front();
    lock.unlock();
    late(Start::TooLate);
    late = nullptr;
    lock.lock();
  }
}

}  // namespace recipientd
