/*
 * Shares a fixed set of PostgreSQL connections among threads, lending each to one holder at a
 * time. Opening the pool connects every slot up front; a lease then takes a slot number off the
 * free list, waiting on a condition variable while the list is empty, and its destructor puts the
 * number back and wakes one waiter. Pool and leases share ownership of the state, so a lease stays
 * usable after its pool is gone.
 */
#include "service/postgres/pool.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "connection.hpp"
#include "text.hpp"

namespace service {

// The connections and which of them are free, shared by the pool and its
// leases.
struct PostgresPool::State {
  // Filled by `open` alone and not resized afterwards, so leases can refer into it without holding
  // `mutex`.
  std::vector<PostgresRepository> connections;
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<std::size_t> free_slots;  // guarded by `mutex`
  std::size_t waiting = 0;              // threads waiting for a free slot; guarded by `mutex`
  std::chrono::milliseconds lease_timeout{};
};

// Taken by value as the API promises; each connection gets its own copy.
std::expected<PostgresPool, ServiceError> PostgresPool::open(
    PostgresOptions options,  // NOLINT(performance-unnecessary-value-param)
    std::size_t size) {
  if (size == 0) {
    throw std::invalid_argument("PostgresPool: a pool needs at least one connection");
  }
  auto state = std::make_shared<State>();
  state->lease_timeout = options.lease_timeout;
  state->connections.reserve(size);
  // Each slot is listed at most once, so `push_back` in the noexcept `release` stays within this
  // capacity and does not allocate.
  state->free_slots.reserve(size);
  for (std::size_t slot = 0; slot < size; ++slot) {
    auto connection = PostgresRepository::open(options);
    if (!connection) {
      return std::unexpected(std::move(connection.error()));
    }
    state->connections.push_back(std::move(*connection));
    // Pushed in descending order because leases pop from the back: size 3 gives 2, 1, 0, and slot
    // 0 goes out first.
    state->free_slots.push_back(size - 1 - slot);
  }
  return PostgresPool{std::move(state)};
}

PostgresPool::PostgresPool(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

PostgresPool::Lease PostgresPool::lease() {
  std::unique_lock lock{state_->mutex};
  ++state_->waiting;
  state_->freed.wait(lock, [&] { return !state_->free_slots.empty(); });
  --state_->waiting;
  const std::size_t slot = state_->free_slots.back();
  state_->free_slots.pop_back();
  return Lease{state_, slot};
}

std::expected<PostgresPool::Lease, ServiceError> PostgresPool::try_lease(
    std::string_view operation) {
  // A zero or negative timeout means waiting without limit. Checked before locking, since `lease`
  // locks the same mutex itself.
  if (state_->lease_timeout.count() <= 0) {
    return lease();
  }
  std::unique_lock lock{state_->mutex};
  ++state_->waiting;
  const bool freed = state_->freed.wait_for(lock, state_->lease_timeout,
                                            [&] { return !state_->free_slots.empty(); });
  --state_->waiting;
  // `wait_for` returns the predicate's final value, so a slot freed right at the deadline is still
  // leased.
  if (!freed) {
    return std::unexpected(pg::unavailable(
        operation,
        pg::concat("no database connection free within ", state_->lease_timeout.count(), " ms")));
  }
  const std::size_t slot = state_->free_slots.back();
  state_->free_slots.pop_back();
  return Lease{state_, slot};
}

std::size_t PostgresPool::size() const noexcept {
  return state_->connections.size();
}

PoolStatistics PostgresPool::statistics() const {
  const std::lock_guard lock{state_->mutex};
  const std::size_t size = state_->connections.size();
  return PoolStatistics{
      .size = size, .leased = size - state_->free_slots.size(), .waiting = state_->waiting};
}

PostgresPool::Lease::Lease(std::shared_ptr<State> pool, std::size_t slot) noexcept
    : pool_(std::move(pool)), slot_(slot) {}

// Emptying `other` makes its `release` a no-op, so the slot is returned only once.
PostgresPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), slot_(other.slot_) {}

PostgresPool::Lease& PostgresPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    slot_ = other.slot_;
  }
  return *this;
}

PostgresPool::Lease::~Lease() {
  release();
}

void PostgresPool::Lease::release() noexcept {
  if (!pool_) {
    return;
  }
  {
    // Unlocks before notifying, so the woken thread need not wait for this one. `pool_` is reset
    // last, as it may be the final owner of the state.
    const std::lock_guard lock{pool_->mutex};
    pool_->free_slots.push_back(slot_);
  }
  pool_->freed.notify_one();
  pool_.reset();
}

// Must not be called on a moved-from lease, whose `pool_` is null.
PostgresRepository& PostgresPool::Lease::operator*() const noexcept {
  return pool_->connections[slot_];
}

PostgresRepository* PostgresPool::Lease::operator->() const noexcept {
  return &pool_->connections[slot_];
}

}  // namespace service
