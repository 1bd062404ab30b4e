#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include "service/api/service_error.hpp"
#include "service/postgres/options.hpp"
#include "service/postgres/repository.hpp"

namespace service {

/// How a pool's connections are used at one moment.
struct PoolStatistics {
  std::size_t size = 0;     ///< connections the pool holds
  std::size_t leased = 0;   ///< of them, leased now
  std::size_t waiting = 0;  ///< threads waiting in `lease`/`try_lease` for a free one
};

/// A fixed number of `PostgresRepository` connections, handed out one at a
/// time: a multi-threaded service leases one per request (`PostgresStore`
/// does that for every call). Thread-safe: any number of threads may lease
/// at once. The pool's state lives as long as the pool or any of its leases.
class PostgresPool {
  struct State;

 public:
  /// Exclusive use of one connection of the pool; gives it back when
  /// destroyed. Move-only; a moved-from lease holds nothing.
  class Lease {
   public:
    /// Takes over `other`'s connection; `other` holds nothing.
    Lease(Lease&& other) noexcept;
    /// Gives back the connection held, then takes over `other`'s.
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    /// Gives the connection back to the pool.
    ~Lease();

    /// The leased connection.
    [[nodiscard]] PostgresRepository& operator*() const noexcept;
    /// The leased connection.
    [[nodiscard]] PostgresRepository* operator->() const noexcept;

   private:
    friend class PostgresPool;
    Lease(std::shared_ptr<State> pool, std::size_t slot) noexcept;
    void release() noexcept;
    std::shared_ptr<State> pool_;
    std::size_t slot_ = 0;
  };

  /// Opens `size` connections (the first one creates or upgrades the
  /// schema); `Unavailable` when any of them cannot be opened. Throws
  /// std::invalid_argument when `size` is 0.
  [[nodiscard]] static std::expected<PostgresPool, ServiceError> open(PostgresOptions options,
                                                                      std::size_t size);

  /// A free connection, waiting for one while all of them are leased, for
  /// as long as it takes.
  [[nodiscard]] Lease lease();

  /// A free connection, waiting at most the options' `lease_timeout` while
  /// all of them are leased; then `Unavailable` ("PostgreSQL store:
  /// <operation>: no database connection free within N ms").
  [[nodiscard]] std::expected<Lease, ServiceError> try_lease(std::string_view operation = "lease");

  /// The number of connections the pool holds.
  [[nodiscard]] std::size_t size() const noexcept;

  /// The connections leased and the threads waiting for one, read together
  /// at one moment. Thread-safe; reads only (briefly takes the lock the
  /// leases take), so a metrics scrape may call it at any time.
  [[nodiscard]] PoolStatistics statistics() const;

 private:
  explicit PostgresPool(std::shared_ptr<State> state) noexcept;
  std::shared_ptr<State> state_;
};

}  // namespace service
