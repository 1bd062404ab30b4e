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
  // Keeps only the address of `inner`, so that store must outlive this object.
  explicit ForwardingStore(RecipientStore& inner) : inner_(&inner) {}

  std::expected<std::optional<StoredRecipient>, ServiceError> load_recipient(
      std::string_view recipient_key) override {
    loads_.fetch_add(1);
    return inner_->load_recipient(recipient_key);
  }
  std::expected<std::int64_t, SaveError> save_recipient(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes) override {
    saves_.fetch_add(1);
    return inner_->save_recipient(std::move(record), expected_version, std::move(notes));
  }
  std::expected<void, ServiceError> store_conflict_notes(std::string_view recipient_key,
                                                         std::vector<ConflictNote> notes) override {
    return inner_->store_conflict_notes(recipient_key, std::move(notes));
  }
  std::expected<std::vector<ConflictNote>, ServiceError> load_conflict_notes(
      std::string_view recipient_key) override {
    return inner_->load_conflict_notes(recipient_key);
  }
  std::expected<void, ServiceError> put_link(RecipientLink link) override {
    return inner_->put_link(std::move(link));
  }
  std::expected<void, ServiceError> put_item(LinkedItem item) override {
    return inner_->put_item(std::move(item));
  }
  std::expected<bool, ServiceError> remove_link(std::string_view link_id) override {
    return inner_->remove_link(link_id);
  }
  std::expected<bool, ServiceError> remove_item(std::string_view item_id) override {
    return inner_->remove_item(item_id);
  }
  std::expected<void, ServiceError> ping() override { return inner_->ping(); }

  // The calls of load_recipient and save_recipient so far.
  [[nodiscard]] std::size_t loads() const { return loads_.load(); }
  [[nodiscard]] std::size_t saves() const { return saves_.load(); }

 protected:
  // Calls made through this reach the wrapped store directly, past the counters and any override.
  // For example, one save through `inner()` followed by one through
  // `ForwardingStore::save_version` gives the store two saves, while `saves()` rises by 1.
  [[nodiscard]] RecipientStore& inner() { return *inner_; }

 private:
  RecipientStore* inner_;
  // Atomic, so calls from several threads lose no increments. The two counters are read separately
  // and give no joint snapshot while calls are running.
  std::atomic<std::size_t> loads_{0};
  std::atomic<std::size_t> saves_{0};
};

}  // namespace service::support
