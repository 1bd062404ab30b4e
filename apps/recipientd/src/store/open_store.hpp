#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "store/recipient_store.hpp"

namespace recipientd {

/// The store that `store` names: "memory", or a PostgreSQL connection URI or
/// libpq connection string served by a pool of `pool_size` connections. A
/// message (which never repeats `store`) when it cannot be opened.
[[nodiscard]] std::expected<std::unique_ptr<RecipientStore>, std::string> open_store(
    std::string_view store, std::size_t pool_size);

}  // namespace recipientd
