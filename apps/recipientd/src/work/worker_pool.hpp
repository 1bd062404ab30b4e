#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace recipientd {

/// Threads of their own for the calls that may wait (the store, a merge's
/// pause before it tries again), so that the threads that read and write
/// sockets never do.
///
/// Jobs start in the order they were given. A job that no worker could start
/// within the queue timeout is not started: it is told so instead, within a
/// few milliseconds of that moment, by the pool's own timekeeper thread, so
/// that its caller can answer even while every worker is busy. Every job given is called exactly
/// once: with `Start::InTime` on a worker, or with `Start::TooLate`.
class WorkerPool {
 public:
  /// How a job is called.
  enum class Start : unsigned char {
    InTime,   ///< on a worker, before its queue timeout passed
    TooLate,  ///< not started: its queue timeout passed first (or the pool is closing)
  };
  /// One job; must not throw.
  using Job = std::move_only_function<void(Start) noexcept>;

  /// Starts `workers` threads (at least one); a job waits at most
  /// `queue_timeout` for one of them.
  WorkerPool(std::size_t workers, std::chrono::milliseconds queue_timeout);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  WorkerPool(WorkerPool&&) = delete;
  WorkerPool& operator=(WorkerPool&&) = delete;
  /// Lets the running jobs finish, tells the waiting ones `TooLate`, and
  /// joins the threads.
  ~WorkerPool();

  /// Queues `job`; safe from any thread.
  void submit(Job job);

  /// The longest a job waits for a worker.
  [[nodiscard]] std::chrono::milliseconds queue_timeout() const noexcept { return queue_timeout_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    Job job;
    Clock::time_point deadline;
  };

  void work();
  void keep_time();

  std::chrono::milliseconds queue_timeout_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable tick_;  // woken only when the pool closes
  std::deque<Waiting> waiting_;   // in submission order, so by deadline too
  std::size_t idle_ = 0;          // workers waiting for a job
  bool closing_ = false;
  std::vector<std::jthread> workers_;
  std::jthread timekeeper_;
};

}  // namespace recipientd
