/*
 * Wraps a store so that its calls are timed and counted while results reach the caller as they
 * came. Each override passes its StoreOperation and a lambda around the base-class method to
 * measured. That runs the lambda, maps an error code through store_outcome and reports to the
 * StoreMetrics given at construction. An override added here must use its own enumerator, or its
 * calls are counted under another operation's name.
 */
#include "observe/timed_store.hpp"

#include <chrono>
#include <utility>

#include "observe/store_outcome.hpp"

namespace recipientd {
namespace {

// Calls `call`, then counts it as `operation` with the outcome of its result.
template <typename Call>
auto measured(StoreMetrics& metrics, StoreOperation operation, Call&& call) {
  // The steady clock is not moved by changes to the system time, so the difference cannot turn
  // negative.
  const auto started = std::chrono::steady_clock::now();
  auto result = std::forward<Call>(call)();
  // The cast drops fractions of a microsecond: a call of 900 ns is reported as 0.
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  // Success means that the result holds a value, whatever that is; only without one is there an
  // error whose code can be mapped. A VersionConflict, for example, is counted as Conflict.
  metrics.observe(operation, result ? StoreOutcome::Ok : store_outcome(result.error().code()),
                  elapsed);
  return result;
}

}  // namespace

TimedStore::TimedStore(service::RecipientStore& inner, StoreMetrics& metrics) noexcept
    : ForwardingStore(inner), metrics_(metrics) {}

std::expected<std::optional<service::StoredRecipient>, service::StoreError>
TimedStore::load_recipient(std::string_view recipient_key) {
  // Capturing by reference is enough, as measured runs the lambda before this method returns. The
  // base class is named so that the call does not come back to this override.
  return measured(metrics_, StoreOperation::LoadRecipient,
                  [&] { return ForwardingStore::load_recipient(recipient_key); });
}

std::expected<std::int64_t, service::StoreError> TimedStore::save_version(
    service::MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<service::ConflictNote>> notes, service::VersionChange change) {
  // The moves happen inside the lambda, so their time is part of the measured duration. The three
  // arguments are empty or moved-from afterwards and must not be used again here.
  return measured(metrics_, StoreOperation::SaveVersion, [&] {
    return ForwardingStore::save_version(std::move(record), expected_version, std::move(notes),
                                         std::move(change));
  });
}

std::expected<std::vector<service::VersionSummary>, service::StoreError> TimedStore::list_versions(
    std::string_view recipient_key, std::int64_t below_version, std::size_t limit) {
  return measured(metrics_, StoreOperation::ListVersions, [&] {
    return ForwardingStore::list_versions(recipient_key, below_version, limit);
  });
}

std::expected<std::optional<service::RecipientVersion>, service::StoreError>
TimedStore::load_version(std::string_view recipient_key, std::optional<std::int64_t> version) {
  return measured(metrics_, StoreOperation::LoadVersion,
                  [&] { return ForwardingStore::load_version(recipient_key, version); });
}

std::expected<void, service::StoreError> TimedStore::erase_recipient(
    std::string_view recipient_key, std::int64_t expected_version,
    const service::WriteContext& context) {
  return measured(metrics_, StoreOperation::EraseRecipient, [&] {
    return ForwardingStore::erase_recipient(recipient_key, expected_version, context);
  });
}

std::expected<void, service::StoreError> TimedStore::store_conflict_notes(
    std::string_view recipient_key, std::vector<service::ConflictNote> notes) {
  // Only the notes are moved; the key is a view, which is cheap to copy.
  return measured(metrics_, StoreOperation::StoreConflictNotes, [&] {
    return ForwardingStore::store_conflict_notes(recipient_key, std::move(notes));
  });
}

std::expected<std::vector<service::ConflictNote>, service::StoreError>
TimedStore::load_conflict_notes(std::string_view recipient_key) {
  return measured(metrics_, StoreOperation::LoadConflictNotes,
                  [&] { return ForwardingStore::load_conflict_notes(recipient_key); });
}

std::expected<void, service::StoreError> TimedStore::put_link(
    service::RecipientLink link, const service::WriteContext& context) {
  return measured(metrics_, StoreOperation::PutLink,
                  [&] { return ForwardingStore::put_link(std::move(link), context); });
}

std::expected<void, service::StoreError> TimedStore::put_item(
    service::LinkedItem item, const service::WriteContext& context) {
  return measured(metrics_, StoreOperation::PutItem,
                  [&] { return ForwardingStore::put_item(std::move(item), context); });
}

std::expected<bool, service::StoreError> TimedStore::remove_link(
    std::string_view link_id, const service::WriteContext& context) {
  // A false result is still a value, so it is counted as Ok and not as NotFound.
  return measured(metrics_, StoreOperation::RemoveLink,
                  [&] { return ForwardingStore::remove_link(link_id, context); });
}

std::expected<bool, service::StoreError> TimedStore::remove_item(
    std::string_view item_id, const service::WriteContext& context) {
  return measured(metrics_, StoreOperation::RemoveItem,
                  [&] { return ForwardingStore::remove_item(item_id, context); });
}

std::expected<service::FeedPage, service::StoreError> TimedStore::read_changes(
    std::optional<service::FeedPosition> after, std::size_t limit) {
  return measured(metrics_, StoreOperation::ReadChanges,
                  [&] { return ForwardingStore::read_changes(after, limit); });
}

std::expected<service::FeedPosition, service::StoreError> TimedStore::feed_head() {
  return measured(metrics_, StoreOperation::FeedHead, [&] { return ForwardingStore::feed_head(); });
}

std::expected<void, service::StoreError> TimedStore::ping() {
  // An expected without a value type is tested for success in the same way, so measured needs no
  // special case for it.
  return measured(metrics_, StoreOperation::Ping, [&] { return ForwardingStore::ping(); });
}

}  // namespace recipientd
