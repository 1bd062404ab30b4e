/*
 * Rings the bell after writes to the wrapped store, so that readers waiting for the change feed
 * look again. Each write method forwards its call through the base class and hands the result to
 * one helper, which decides on the ring and returns the result unchanged. The write has to come
 * first: a reader woken before it might find nothing new.
 */
#include "feed/feed_bell_store.hpp"

#include <utility>

namespace recipientd {
namespace {

// Whether a write that ended as `result` may have appended to the feed.
template <typename Result>
bool may_have_appended(const Result& result) noexcept {
  // `result` tests for the absence of an error, not the value inside: a `remove_link` that gives
  // false still counts. An unknown outcome counts because the write may have taken effect; a
  // needless ring costs little more than a read.
  return result || result.error().code() == service::StoreError::Code::OutcomeUnknown;
}

// `result`, after ringing `bell` when its write may have appended to the feed.
template <typename Result>
Result rung_after(FeedBell& bell, Result result) {
  if (may_have_appended(result)) {
    bell.ring();
  }
  return result;
}

}  // namespace

FeedBellStore::FeedBellStore(service::RecipientStore& inner, FeedBell& bell) noexcept
    : ForwardingStore(inner), bell_(bell) {}

std::expected<std::int64_t, service::StoreError> FeedBellStore::save_version(
    service::MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<service::ConflictNote>> notes, service::VersionChange change) {
  // The forwarded call is an argument, so it has finished before `rung_after` can ring. Naming the
  // base class matters: an unqualified call would come back to this override without end.
  return rung_after(bell_, ForwardingStore::save_version(std::move(record), expected_version,
                                                         std::move(notes), std::move(change)));
}

std::expected<void, service::StoreError> FeedBellStore::erase_recipient(
    std::string_view recipient_key, std::int64_t expected_version,
    const service::WriteContext& context) {
  return rung_after(bell_,
                    ForwardingStore::erase_recipient(recipient_key, expected_version, context));
}

std::expected<void, service::StoreError> FeedBellStore::put_link(
    service::RecipientLink link, const service::WriteContext& context) {
  return rung_after(bell_, ForwardingStore::put_link(std::move(link), context));
}

std::expected<void, service::StoreError> FeedBellStore::put_item(
    service::LinkedItem item, const service::WriteContext& context) {
  return rung_after(bell_, ForwardingStore::put_item(std::move(item), context));
}

std::expected<bool, service::StoreError> FeedBellStore::remove_link(
    std::string_view link_id, const service::WriteContext& context) {
  return rung_after(bell_, ForwardingStore::remove_link(link_id, context));
}

std::expected<bool, service::StoreError> FeedBellStore::remove_item(
    std::string_view item_id, const service::WriteContext& context) {
  return rung_after(bell_, ForwardingStore::remove_item(item_id, context));
}

}  // namespace recipientd
