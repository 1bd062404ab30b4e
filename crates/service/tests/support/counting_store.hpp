#pragma once

// A RecipientStore that passes every call on to another one and counts the
// loads and saves. A test derives from it and overrides the calls it wants
// to change: a save that another save overtakes, a store that cannot serve.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "service/service.hpp"

namespace service::support {

class ForwardingStore : public RecipientStore {
 public:
  explicit ForwardingStore(RecipientStore& inner) : inner_(&inner) {}

  std::expected<std::optional<StoredRecipient>, ServiceError> load_recipient(
      std::string_view recipient_key) override {
    loads_.fetch_add(1);
    return inner_->load_recipient(recipient_key);
  }
  std::expected<std::int64_t, SaveError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change) override {
    saves_.fetch_add(1);
    return inner_->save_version(std::move(record), expected_version, std::move(notes),
                                std::move(change));
  }
  std::expected<std::vector<VersionSummary>, ServiceError> list_versions(
      std::string_view recipient_key, std::int64_t below_version, std::size_t limit) override {
    return inner_->list_versions(recipient_key, below_version, limit);
  }
  std::expected<std::optional<RecipientVersion>, ServiceError> load_version(
      std::string_view recipient_key, std::optional<std::int64_t> version) override {
    return inner_->load_version(recipient_key, version);
  }
  std::expected<void, SaveError> erase_recipient(std::string_view recipient_key,
                                                 std::int64_t expected_version,
                                                 const WriteContext& context = {}) override {
    return inner_->erase_recipient(recipient_key, expected_version, context);
  }
  std::expected<void, ServiceError> store_conflict_notes(std::string_view recipient_key,
                                                         std::vector<ConflictNote> notes) override {
    return inner_->store_conflict_notes(recipient_key, std::move(notes));
  }
  std::expected<std::vector<ConflictNote>, ServiceError> load_conflict_notes(
      std::string_view recipient_key) override {
    return inner_->load_conflict_notes(recipient_key);
  }
  std::expected<void, ServiceError> put_link(RecipientLink link,
                                             const WriteContext& context = {}) override {
    return inner_->put_link(std::move(link), context);
  }
  std::expected<void, ServiceError> put_item(LinkedItem item,
                                             const WriteContext& context = {}) override {
    return inner_->put_item(std::move(item), context);
  }
  std::expected<bool, ServiceError> remove_link(std::string_view link_id,
                                                const WriteContext& context = {}) override {
    return inner_->remove_link(link_id, context);
  }
  std::expected<bool, ServiceError> remove_item(std::string_view item_id,
                                                const WriteContext& context = {}) override {
    return inner_->remove_item(item_id, context);
  }
  std::expected<FeedPage, FeedError> read_changes(std::optional<FeedPosition> after,
                                                  std::size_t limit) override {
    return inner_->read_changes(after, limit);
  }
  std::expected<FeedPosition, ServiceError> feed_head() override { return inner_->feed_head(); }
  std::expected<void, ServiceError> ping() override { return inner_->ping(); }

  // The calls of load_recipient and save_version so far.
  [[nodiscard]] std::size_t loads() const { return loads_.load(); }
  [[nodiscard]] std::size_t saves() const { return saves_.load(); }

 protected:
  [[nodiscard]] RecipientStore& inner() { return *inner_; }

 private:
  RecipientStore* inner_;
  std::atomic<std::size_t> loads_{0};
  std::atomic<std::size_t> saves_{0};
};

}  // namespace service::support
