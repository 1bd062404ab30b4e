#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include "service/api/service_error.hpp"
#include "service/postgres/options.hpp"
#include "service/postgres/repository.hpp"

namespace service {

/// A fixed number of `PostgresRepository` connections, handed out one at a
/// time: a multi-threaded service leases one per request. Thread-safe: any
/// number of threads may call `lease()` at once. The pool must outlive its
/// leases.
class PostgresPool {
  struct State;

 public:
  /// Exclusive use of one connection of the pool; gives it back when
  /// destroyed. Move-only; a moved-from lease holds nothing.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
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

  /// A free connection, waiting for one while all of them are leased.
  [[nodiscard]] Lease lease();

  /// The number of connections the pool holds.
  [[nodiscard]] std::size_t size() const noexcept;

 private:
  explicit PostgresPool(std::shared_ptr<State> state) noexcept;
  std::shared_ptr<State> state_;
};

}  // namespace service
