#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "service/postgres/options.hpp"
#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "store/session.hpp"
#include "store/shared_passes.hpp"

namespace service::pg {

// The store's fixed number of sessions, handed out one at a time: every
// call of the store leases one for its own duration. Thread-safe: any
// number of threads may lease at once. Not movable (its leases point at
// it); it must outlive every lease.
class Pool {
 public:
  // Exclusive use of one session of the pool; gives it back when destroyed.
  // Move-only; a moved-from lease holds nothing.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    [[nodiscard]] Session& operator*() const noexcept;
    [[nodiscard]] Session* operator->() const noexcept;

   private:
    friend class Pool;
    Lease(Pool* pool, std::size_t slot) noexcept;
    void release() noexcept;
    Pool* pool_;
    std::size_t slot_;
  };

  // Opens `size` sessions (the first one creates or upgrades the schema);
  // `Unavailable` when any of them cannot be opened. Throws
  // std::invalid_argument when `size` is 0.
  [[nodiscard]] static std::expected<std::unique_ptr<Pool>, StoreError> open(
      const PostgresOptions& options, std::size_t size);

  explicit Pool(std::chrono::milliseconds lease_timeout) noexcept;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  Pool(Pool&&) = delete;
  Pool& operator=(Pool&&) = delete;
  ~Pool() = default;

  // A free session, waiting at most the options' `lease_timeout` while all
  // of them are leased (without limit when it is 0 or less); then
  // `Unavailable` ("PostgreSQL store: <operation>: no database connection
  // free within N ms").
  [[nodiscard]] std::expected<Lease, StoreError> try_lease(std::string_view operation);

  // The sessions leased and the threads waiting for one, at one moment.
  [[nodiscard]] PoolStatistics statistics() const;

  // The sequencer passes of this pool's calls, shared among them.
  [[nodiscard]] SharedPasses& passes() noexcept { return passes_; }

 private:
  std::chrono::milliseconds lease_timeout_;
  std::vector<std::unique_ptr<Session>> sessions_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::size_t> free_slots_;  // guarded by `mutex_`
  std::size_t waiting_ = 0;              // threads waiting for a free slot; guarded by `mutex_`
  SharedPasses passes_;
};

}  // namespace service::pg
