#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/api/recipients.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/history.hpp"
#include "service/store/recipient_store.hpp"
#include "service/store/store_error.hpp"

namespace service {

/// How long `merge_and_save` keeps trying when other saves of the same
/// recipient come first, and how it spreads its attempts out.
struct MergeRetryPolicy {
  /// The time after which a merge that keeps losing the race gives up with
  /// code `Conflict`; at least one attempt is always made.
  std::chrono::milliseconds give_up_after{2000};
  /// The longest pause before the first retry; each later pause may be
  /// twice as long, up to `longest_pause`, chosen at random below that. No
  /// pause is longer than the time left before `give_up_after`; zero retries
  /// without pausing.
  std::chrono::microseconds first_pause{20};
  std::chrono::microseconds longest_pause{5000};  ///< the ceiling of any pause
};

/// What one accepted merge (or revert) saved.
struct SavedMerge {
  std::int64_t version = 0;  ///< the version the record was saved as
  /// The snapshot of the saved record, with the links and items loaded
  /// before the save.
  RecipientSnapshot snapshot{};
  std::vector<ConflictNote> conflict_notes{};  ///< the notes stored with it
  std::size_t conflicts_retried = 0;           ///< saves that lost a race before this one
};

/// Loads the record stored under `input.github.github_login`, merges the
/// providers' views of `input` over it (its `existing` is ignored: the stored
/// record is used), and saves the record and the merge's notes in one atomic
/// step. When another save of the recipient came between the load and the
/// save, loads and merges again, pausing at random between attempts, until
/// `policy.give_up_after` has passed. The notes stored for a recipient are
/// thus always those of the merge that made its current version.
///
/// Fails with code `Conflict` when every attempt lost the race (the message
/// says how often and for how long), or with the store's own error, returned
/// as it came without another attempt: `Unavailable`, `OutcomeUnknown` or
/// `version_limit_reached`. May pause the
/// calling thread between attempts; the random pauses come from an engine of
/// the call's own.
///
/// The version saved records `context.actor`, kind `Merge`, the providers'
/// views merged, and each field's source as `explain_merge` gives it for the
/// attempt that was saved.
[[nodiscard]] std::expected<SavedMerge, StoreError> merge_and_save(
    RecipientStore& store, MergeInput input, const WriteContext& context,
    const MergeRetryPolicy& policy = {});

/// Merges as `merge_and_save` does, but once, and only over version
/// `expected_version` of the stored record (0: only while none is stored).
/// When the stored version is another, or another save comes between the
/// load and the save, fails with that `StoreError::version_conflict` and
/// saves nothing; the store's own errors come as `merge_and_save` gives them.
/// A caller that does not know whether a merge was applied (its error is
/// `OutcomeUnknown`) repeats it quoting the version it merged over, and so
/// applies it at most once.
[[nodiscard]] std::expected<SavedMerge, StoreError> merge_and_save_at(
    RecipientStore& store, MergeInput input, std::int64_t expected_version,
    const WriteContext& context = {});

/// `merge_and_save` by an anonymous writer.
[[nodiscard]] std::expected<SavedMerge, StoreError> merge_and_save(
    RecipientStore& store, MergeInput input, const MergeRetryPolicy& policy = {});

/// Replaces the manual overrides of the recipient stored under
/// `recipient_key`, quoting `expected_version`; returns the new version.
/// `recipient_not_found` when no record is stored,
/// `StoreError::version_conflict` when the stored version is another, or the
/// store's own error. The recipient's conflict notes are kept. The version saved
/// records `context.actor` and kind `Override`; `manual_overrides` gets the
/// source `ManualOverride`, every other field keeps its source. The Discord
/// user name itself follows the override at the next merge.
[[nodiscard]] std::expected<std::int64_t, StoreError> update_manual_overrides(
    RecipientStore& store, std::string_view recipient_key, ManualOverrides overrides,
    std::int64_t expected_version, const WriteContext& context = {});

/// The error of a version that is not kept: code NotFound with the message
/// `version <n> of recipient <key> not found`, the key exactly as given.
[[nodiscard]] StoreError version_not_found(std::string_view recipient_key, std::int64_t version);

/// Saves version `to_version` of the recipient stored under `recipient_key`
/// again, as a new version (the current one + 1) of kind `Revert`, quoting
/// `expected_version`: its record (manual overrides included), its notes and
/// its fields' sources; nothing is destroyed. A field that differs from the
/// version replaced changed at the new version (see `next_provenance`).
/// Returns what a merge returns: the new version, the snapshot (with the
/// links and items loaded before the save) and the notes saved.
///
/// `recipient_not_found` when no record is stored, `version_not_found` when
/// `to_version` is not kept, `StoreError::version_conflict` when the stored
/// version is not `expected_version` (also for the loser of a race), or the
/// store's own error; every failure changes nothing but an `OutcomeUnknown`
/// one, which may have saved.
[[nodiscard]] std::expected<SavedMerge, StoreError> revert_recipient(
    RecipientStore& store, std::string_view recipient_key, std::int64_t to_version,
    std::int64_t expected_version, const WriteContext& context = {});

/// The most versions one page of a listing holds; a larger page size asks
/// for this many.
inline constexpr std::size_t max_version_page_size = 1000;

/// One page of a recipient's history, newest first.
struct VersionPage {
  std::vector<VersionSummary> versions{};  ///< the page's versions, newest first
  /// The token of the next page; absent when no older version is kept.
  std::optional<std::string> next_page_token{};
};

/// A page of the history of the recipient stored under `recipient_key`,
/// newest first: at most `page_size` versions (at least 1, at most
/// `max_version_page_size`), starting below the version at which the page
/// of `page_token` ended, or at the current version without a token. The
/// token is opaque; paging on with it never skips or repeats a version while
/// new versions arrive, and ends at the oldest kept version.
///
/// Fails with code `InvalidArgument` for a token no listing gave out (the
/// store is not read), `recipient_not_found` when no record is stored, or the
/// store's own error.
[[nodiscard]] std::expected<VersionPage, StoreError> list_recipient_versions(
    RecipientStore& store, std::string_view recipient_key, std::size_t page_size,
    std::optional<std::string_view> page_token);

/// Version `version` of the recipient stored under `recipient_key`:
/// `recipient_not_found` when no record is stored, `version_not_found` when
/// the version is not kept, or the store's own error.
[[nodiscard]] std::expected<RecipientVersion, StoreError> get_recipient_version(
    RecipientStore& store, std::string_view recipient_key, std::int64_t version);

/// The provenance of the current version of the recipient stored under
/// `recipient_key`: `recipient_not_found` when none is, or the store's own
/// error.
[[nodiscard]] std::expected<RecordProvenance, StoreError> get_recipient_provenance(
    RecipientStore& store, std::string_view recipient_key);

/// The snapshot of the recipient stored under `recipient_key`:
/// `recipient_not_found(recipient_key)` when none is, or the store's own
/// error.
[[nodiscard]] std::expected<RecipientSnapshot, StoreError> get_recipient_snapshot(
    RecipientStore& store, std::string_view recipient_key);

}  // namespace service
