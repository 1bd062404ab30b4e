#pragma once

#include <optional>
#include <string_view>

#include "service/db/repository.hpp"

namespace service::detail {

// What a stored link or item belongs to, for the shared store's change feed:
// not part of the repository's own contract. The views point into the
// repository and stay valid until its next write.
struct RepositoryOwners {
  // The `recipient_key` of the link stored under `link_id`; absent when none is.
  [[nodiscard]] static std::optional<std::string_view> link_recipient(
      const RecipientRepository& repository, std::string_view link_id);
  // The `link_id` of the item stored under `item_id`, active or not; absent
  // when none is.
  [[nodiscard]] static std::optional<std::string_view> item_link(
      const RecipientRepository& repository, std::string_view item_id);
};

}  // namespace service::detail
