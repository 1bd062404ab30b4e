/*
 * Merges provider views into a stored recipient and saves the result, guarding against other saves
 * by version number. merge_once does the work: load, merge, then save quoting the version it
 * loaded. merge_and_save_at runs it once for a caller who names the version, and merge_and_save
 * repeats it after a version conflict until it succeeds or time runs out. Each attempt reloads the
 * recipient, so a retry merges over what the other save left.
 */
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "service/api/recipients.hpp"
#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/records/fields.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merge_result.hpp"
#include "service/store/history.hpp"
#include "service/store/recipient_store.hpp"
#include "service/store/store_operations.hpp"
#include "service/sync/merge.hpp"
#include "service/sync/provenance.hpp"
#include "store/retry_pauses.hpp"

namespace service {

namespace {

// A field-by-field copy of a provider view, which is move-only so that the
// merge can take its texts: each attempt merges copies and the caller's
// views stay whole for the next one.
template <DescribedRecord View>
View copy_of(const View& view) {
  View copy;
  // Walks the record's description, so a field added there is copied without a change here.
  for_each_field(copy, view, [](std::string_view, auto& to, const auto& from) { to = from; });
  return copy;
}

// One attempt: loads the recipient afresh, merges copies of the provider
// views over what was loaded, and saves the record with the merge's notes
// quoting the loaded version (0 when nothing was stored). With `required`,
// a loaded version other than it is a conflict, and nothing is saved.
std::expected<SavedMerge, StoreError> merge_once(RecipientStore& store, std::string_view key,
                                                 const MergeInput& input,
                                                 const WriteContext& context,
                                                 std::optional<std::int64_t> required) {
  auto loaded = store.load_recipient(key);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  MergeInput attempt{.github = copy_of(input.github),
                     .shopify_customer = copy_of(input.shopify_customer),
                     .shopify_shipment = copy_of(input.shopify_shipment),
                     .existing = std::nullopt};
  // What the load returned beside the record, for the snapshot.
  StoredRecipient around;
  std::int64_t quoted = 0;
  if (std::optional<StoredRecipient>& found = *loaded; found.has_value()) {
    around = std::move(*found);
    // Read before the record is moved out on the next line.
    quoted = around.record.version;
    attempt.existing = std::move(around.record);
  }
  // A required version of 0 demands that nothing is stored yet: with version 3 stored it is a
  // conflict.
  if (required.has_value() && *required != quoted) {
    return std::unexpected(StoreError::version_conflict(
        key, {.expected_version = *required, .current_version = quoted}));
  }
  // The views are copied a second time because the merge consumes those in `attempt`, while the
  // version kept should hold the inputs as they came.
  VersionChange change{.kind = ChangeKind::Merge,
                       .actor = context.actor,
                       .sources = {},
                       .inputs = MergedViews{.github = copy_of(input.github),
                                             .shopify_customer = copy_of(input.shopify_customer),
                                             .shopify_shipment = copy_of(input.shopify_shipment)}};
  // Has to run before merge_recipient, which takes `attempt` by move and leaves nothing to
  // explain.
  const MergeProvenance explained = explain_merge(attempt);
  for (std::size_t index = 0; index < record_field_count; ++index) {
    change.sources.at(index) = explained.fields.at(index).source;
  }
  MergeResult merged = merge_recipient(std::move(attempt));
  // The record and notes are passed without a move, as the snapshot and the result still need
  // them.
  auto saved = store.save_version(merged.record, quoted, merged.conflict_notes, std::move(change));
  if (!saved) {
    return std::unexpected(std::move(saved.error()));
  }
  around.record = std::move(merged.record);
  // The number is known only after the save, so it is set on the record here.
  around.record.version = *saved;
  return SavedMerge{.version = *saved,
                    .snapshot = build_recipient_snapshot(std::move(around)),
                    .conflict_notes = std::move(merged.conflict_notes),
                    .conflicts_retried = 0};
}

// Uses the code Conflict, not VersionConflict, so a caller can tell running out of time from a
// single lost race. `conflicts` counts the failed attempts, the last one included.
StoreError gave_up(std::string_view key, std::size_t conflicts,
                   std::chrono::steady_clock::duration tried) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(tried).count();
  std::string message = "gave up merging recipient ";
  message.append(key)
      .append(": another save came first ")
      .append(std::to_string(conflicts))
      .append(conflicts == 1 ? " time" : " times")
      .append(" in ")
      .append(std::to_string(milliseconds))
      .append(" ms; load the recipient and merge again");
  return {StoreError::Code::Conflict, std::move(message)};
}

}  // namespace

// NOLINTNEXTLINE(performance-unnecessary-value-param): taken by value as the merge takes it
std::expected<SavedMerge, StoreError> merge_and_save_at(RecipientStore& store, MergeInput input,
                                                        std::int64_t expected_version,
                                                        const WriteContext& context) {
  // There is no retry: a conflict goes back to the caller, whose expected version would be just as
  // stale a second time.
  return merge_once(store, input.github.github_login, input, context, expected_version);
}

std::expected<SavedMerge, StoreError> merge_and_save(RecipientStore& store, MergeInput input,
                                                     const MergeRetryPolicy& policy) {
  return merge_and_save(store, std::move(input), WriteContext{}, policy);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): taken by value as the merge takes it
std::expected<SavedMerge, StoreError> merge_and_save(RecipientStore& store, MergeInput input,
                                                     const WriteContext& context,
                                                     const MergeRetryPolicy& policy) {
  using Clock = std::chrono::steady_clock;
  // A view into `input`, which therefore must not be moved from or changed while the loop runs.
  const std::string_view key = input.github.github_login;
  // The steady clock keeps the time limit unaffected by changes to the system time.
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + policy.give_up_after;
  detail::RetryPauses pauses(policy);
  std::size_t conflicts = 0;
  while (true) {
    auto attempt = merge_once(store, key, input, context, std::nullopt);
    if (attempt) {
      // Two conflicts followed by a success report 2; a first-time success reports 0.
      attempt->conflicts_retried = conflicts;
      return *std::move(attempt);
    }
    // Only a lost race is worth another try. Other errors, such as a store that cannot answer, end
    // the loop at once.
    if (attempt.error().code() != StoreError::Code::VersionConflict) {
      return std::unexpected(std::move(attempt.error()));
    }
    ++conflicts;
    const Clock::time_point now = Clock::now();
    // Checked after an attempt and not before, so even a time limit of zero allows one try.
    if (now >= deadline) {
      return std::unexpected(gave_up(key, conflicts, now - started));
    }
    // A pause never runs past the deadline by design: with 30 ms left and a pause of 80 ms drawn,
    // it sleeps for 30 ms. One last attempt then follows.
    const auto pause = std::min<Clock::duration>(pauses.next(), deadline - now);
    if (pause > Clock::duration::zero()) {
      std::this_thread::sleep_for(pause);
    } else {
      // With no pause to wait out, the thread still gives others a chance to finish their saves.
      std::this_thread::yield();
    }
  }
}

}  // namespace service
