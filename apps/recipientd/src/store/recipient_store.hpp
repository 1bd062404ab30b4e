#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <service/service.hpp>

namespace recipientd {

/// Why a save was not done: the stored version differs from the quoted one,
/// or the store could not serve it.
using SaveFailure = std::variant<service::VersionConflict, service::ServiceError>;

/// The store behind the routes, shared by every thread of the server. Each
/// operation is safe to call from any number of threads at once.
class RecipientStore {
 public:
  RecipientStore() = default;
  RecipientStore(const RecipientStore&) = delete;
  RecipientStore& operator=(const RecipientStore&) = delete;
  RecipientStore(RecipientStore&&) = delete;
  RecipientStore& operator=(RecipientStore&&) = delete;
  virtual ~RecipientStore() = default;

  /// The record under `key` with its links and active items; absent when none
  /// is stored.
  [[nodiscard]] virtual std::expected<std::optional<service::StoredRecipient>,
                                      service::ServiceError>
  load(std::string_view key) = 0;

  /// Saves `record` under its login quoting `expected_version` (a first save
  /// succeeds whatever it quotes) and, when the save is accepted and `notes`
  /// is given, replaces the recipient's conflict notes with them. Returns the
  /// new version.
  [[nodiscard]] virtual std::expected<std::int64_t, SaveFailure> save(
      service::MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<service::ConflictNote>> notes) = 0;

  /// The conflict notes kept for `key`; empty when none.
  [[nodiscard]] virtual std::expected<std::vector<service::ConflictNote>, service::ServiceError>
  load_conflict_notes(std::string_view key) = 0;

  /// Keeps `link` under its id, replacing one with that id.
  [[nodiscard]] virtual std::expected<void, service::ServiceError> put_link(
      service::RecipientLink link) = 0;
  /// Keeps `item` under its id, replacing one with that id.
  [[nodiscard]] virtual std::expected<void, service::ServiceError> put_item(
      service::LinkedItem item) = 0;
  /// Removes the link with `link_id`; true when there was one.
  [[nodiscard]] virtual std::expected<bool, service::ServiceError> remove_link(
      std::string_view link_id) = 0;
  /// Removes the item with `item_id`; true when there was one.
  [[nodiscard]] virtual std::expected<bool, service::ServiceError> remove_item(
      std::string_view item_id) = 0;

  /// Succeeds when the store can serve requests now.
  [[nodiscard]] virtual std::expected<void, service::ServiceError> ping() = 0;
};

}  // namespace recipientd
