#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merged_recipient.hpp"

namespace service {

/// Why a save was not made: the stored version differs from the quoted one
/// (nothing changed), or the store could not serve the call (`Unavailable`;
/// see `ServiceError::is_outcome_unknown` for whether it may have been applied).
using SaveError = std::variant<VersionConflict, ServiceError>;

/// The error of a save refused because the version stored under
/// `recipient_key` is INT64_MAX and cannot be raised: `Conflict`, with the
/// message `the version of recipient <key> is at its limit; it cannot be
/// saved again`, the key exactly as given. Every store turns its version
/// overflow (std::overflow_error from the repository's save) into this error.
[[nodiscard]] ServiceError version_limit_reached(std::string_view recipient_key);

/// The recipient store as a service shares it: every operation of the
/// store's contract, safe to call from any number of threads at once, each
/// one atomic. Keys and texts are exact byte strings.
///
/// Every operation may fail with `Unavailable` when the store cannot serve
/// it now. A failed write changed nothing, unless the error says that its
/// outcome is unknown (the request reached the store and no answer came
/// back). The in-memory implementation never fails that way.
class RecipientStore {
 public:
  RecipientStore() = default;
  RecipientStore(const RecipientStore&) = delete;
  RecipientStore& operator=(const RecipientStore&) = delete;
  RecipientStore(RecipientStore&&) = delete;
  RecipientStore& operator=(RecipientStore&&) = delete;
  virtual ~RecipientStore() = default;

  /// Deep copies of the record under `recipient_key`, its links and their
  /// active items, read at one moment; absent when no record is stored.
  [[nodiscard]] virtual std::expected<std::optional<StoredRecipient>, ServiceError> load_recipient(
      std::string_view recipient_key) = 0;

  /// Saves `record` under its `github_login` quoting `expected_version` (a
  /// first save succeeds whatever it quotes and gives version 1; otherwise
  /// the stored version must equal it and becomes version + 1) and, when
  /// `notes` is given, replaces the recipient's conflict notes with them in
  /// the same atomic step: no reader ever sees the new record beside the old
  /// notes, or the reverse. A refused save changes nothing. When the stored
  /// version is INT64_MAX and cannot be raised, fails with
  /// `version_limit_reached(record.github_login)`, changing nothing.
  [[nodiscard]] virtual std::expected<std::int64_t, SaveError> save_recipient(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes) = 0;

  /// Replaces the notes kept for `recipient_key` with `notes`, whole (an empty
  /// list replaces too). Writers racing on one key end with one of their
  /// lists, never a mix and never an error.
  [[nodiscard]] virtual std::expected<void, ServiceError> store_conflict_notes(
      std::string_view recipient_key, std::vector<ConflictNote> notes) = 0;

  /// The notes kept for `recipient_key`, in the order they were stored; empty
  /// when none are kept.
  [[nodiscard]] virtual std::expected<std::vector<ConflictNote>, ServiceError> load_conflict_notes(
      std::string_view recipient_key) = 0;

  /// Keeps `link` under its `link_id`, replacing any link with that id.
  [[nodiscard]] virtual std::expected<void, ServiceError> put_link(RecipientLink link) = 0;
  /// Keeps `item` under its `item_id`, replacing any item with that id.
  [[nodiscard]] virtual std::expected<void, ServiceError> put_item(LinkedItem item) = 0;
  /// Removes the link with `link_id`; true when there was one. Its items stay.
  [[nodiscard]] virtual std::expected<bool, ServiceError> remove_link(std::string_view link_id) = 0;
  /// Removes the item with `item_id`; true when there was one.
  [[nodiscard]] virtual std::expected<bool, ServiceError> remove_item(std::string_view item_id) = 0;

  /// Succeeds when the store can serve calls now.
  [[nodiscard]] virtual std::expected<void, ServiceError> ping() = 0;
};

}  // namespace service
