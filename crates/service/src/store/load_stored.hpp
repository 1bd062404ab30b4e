#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "service/api/recipients.hpp"
#include "service/db/store_records.hpp"
#include "service/store/recipient_store.hpp"
#include "service/store/store_error.hpp"

namespace service::detail {

// What `store` holds under `recipient_key`: `recipient_not_found` when it
// holds nothing, the store's own error when it cannot answer.
[[nodiscard]] inline std::expected<StoredRecipient, StoreError> load_stored(
    RecipientStore& store, std::string_view recipient_key) {
  auto loaded = store.load_recipient(recipient_key);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  if (std::optional<StoredRecipient>& found = *loaded; found.has_value()) {
    return std::move(*found);
  }
  return std::unexpected(recipient_not_found(recipient_key));
}

}  // namespace service::detail
