/*
 * Opens a fixed set of sessions up front and lends them out by slot index. A lease pops an index
 * from a mutex-guarded free list, blocking on a condition variable while the list is empty;
 * releasing it pushes the index back and wakes one waiter. The list is last in, first out, so the
 * slot returned last is lent next.
 */
#include "store/pool.hpp"

#include <stdexcept>
#include <utility>

#include "connection/connection.hpp"
#include "text.hpp"

namespace service::pg {

std::expected<std::unique_ptr<Pool>, StoreError> Pool::open(const PostgresOptions& options,
                                                            std::size_t size) {
  if (size == 0) {
    throw std::invalid_argument("PostgresStore: a store needs at least one connection");
  }
  auto pool = std::make_unique<Pool>(options.lease_timeout);
  pool->sessions_.reserve(size);
  pool->free_slots_.reserve(size);
  for (std::size_t slot = 0; slot < size; ++slot) {
    auto session = Session::open(options);
    if (!session) {
      return std::unexpected(std::move(session.error()));
    }
    pool->sessions_.push_back(std::move(*session));
    // Pushed in descending order so that slot 0 ends up at the back: size 3 gives 2, 1, 0.
    pool->free_slots_.push_back(size - 1 - slot);
  }
  return pool;
}

Pool::Pool(std::chrono::milliseconds lease_timeout) noexcept : lease_timeout_(lease_timeout) {}

std::expected<Pool::Lease, StoreError> Pool::try_lease(std::string_view operation) {
  std::unique_lock lock{mutex_};
  // Seen by `statistics` only if the wait really blocks, since otherwise the mutex stays held
  // until the decrement.
  ++waiting_;
  const auto free = [&] { return !free_slots_.empty(); };
  bool freed = true;
  if (lease_timeout_.count() <= 0) {
    freed_.wait(lock, free);
  } else {
    freed = freed_.wait_for(lock, lease_timeout_, free);
  }
  --waiting_;
  if (!freed) {
    return std::unexpected(unavailable(
        operation, concat("no database connection free within ", lease_timeout_.count(), " ms")));
  }
  const std::size_t slot = free_slots_.back();
  free_slots_.pop_back();
  return Lease{this, slot};
}

PoolStatistics Pool::statistics() const {
  const std::lock_guard lock{mutex_};
  const std::size_t size = sessions_.size();
  return PoolStatistics{.size = size, .leased = size - free_slots_.size(), .waiting = waiting_};
}

Pool::Lease::Lease(Pool* pool, std::size_t slot) noexcept : pool_(pool), slot_(slot) {}

// Nulling the source's pool keeps the slot from being returned twice.
Pool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), slot_(other.slot_) {}

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    slot_ = other.slot_;
  }
  return *this;
}

Pool::Lease::~Lease() {
  release();
}

void Pool::Lease::release() noexcept {
  if (pool_ == nullptr) {
    return;
  }
  {
    const std::lock_guard lock{pool_->mutex_};
    // Cannot allocate, and so cannot throw here: `open` reserved room for every slot.
    pool_->free_slots_.push_back(slot_);
  }
  pool_->freed_.notify_one();
  pool_ = nullptr;
}

Session& Pool::Lease::operator*() const noexcept {
  // Needs no lock, as `sessions_` stays unchanged once `open` returns; a moved-from lease must not
  // be dereferenced.
  return *pool_->sessions_[slot_];
}

Session* Pool::Lease::operator->() const noexcept {
  return pool_->sessions_[slot_].get();
}

}  // namespace service::pg
