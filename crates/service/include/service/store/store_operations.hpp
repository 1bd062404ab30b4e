#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "service/api/recipients.hpp"
#include "service/api/service_error.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/store/recipient_store.hpp"

namespace service {

/// How long `merge_and_save` keeps trying when other saves of the same
/// recipient come first, and how it spreads its attempts out.
struct MergeRetryPolicy {
  /// The time after which a merge that keeps losing the race gives up with
  /// `Conflict`; at least one attempt is always made.
  std::chrono::milliseconds give_up_after{2000};
  /// The longest pause before the first retry; each later pause may be
  /// twice as long, up to `longest_pause`, chosen at random below that. No
  /// pause is longer than the time left before `give_up_after`; zero retries
  /// without pausing.
  std::chrono::microseconds first_pause{20};
  std::chrono::microseconds longest_pause{5000};  ///< the ceiling of any pause
};

/// What one accepted merge saved.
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
/// Fails with `Conflict` when every attempt lost the race (the message says
/// how often and for how long), or with the store's own error, returned as
/// it came without another attempt: `Unavailable` (which says whether the
/// save's outcome is unknown) or `version_limit_reached`. May pause the
/// calling thread between attempts; the random pauses come from an engine of
/// the call's own.
[[nodiscard]] std::expected<SavedMerge, ServiceError> merge_and_save(
    RecipientStore& store, MergeInput input, const MergeRetryPolicy& policy = {});

/// Replaces the manual overrides of the recipient stored under
/// `recipient_key`, quoting `expected_version`; returns the new version.
/// `recipient_not_found` (inside `SaveError`) when no record is stored, a
/// `VersionConflict` when the stored version is another, or the store's
/// `Unavailable`. The recipient's conflict notes are kept.
[[nodiscard]] std::expected<std::int64_t, SaveError> update_manual_overrides(
    RecipientStore& store, std::string_view recipient_key, ManualOverrides overrides,
    std::int64_t expected_version);

/// The snapshot of the recipient stored under `recipient_key`:
/// `recipient_not_found(recipient_key)` when none is, or the store's
/// `Unavailable`.
[[nodiscard]] std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    RecipientStore& store, std::string_view recipient_key);

}  // namespace service
