#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "store/recipient_store.hpp"

namespace recipientd {

/// Opens the PostgreSQL store named by `conninfo` (a libpq connection string
/// or URI) with a pool of `pool_size` connections; every operation leases one
/// connection for its call. A database that goes away gives `Unavailable`
/// until it is back; the pool connects again by itself. The message of a
/// failure never holds the connection string.
[[nodiscard]] std::expected<std::unique_ptr<RecipientStore>, std::string> open_postgres_store(
    std::string_view conninfo, std::size_t pool_size);

}  // namespace recipientd
