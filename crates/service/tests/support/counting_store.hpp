#pragma once

// A store that passes every call on to another one and counts the loads and
// saves. A test derives from it and overrides the calls it wants to change:
// a save that another save overtakes, a store that cannot serve.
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

class CountingStore : public ForwardingStore {
 public:
  explicit CountingStore(RecipientStore& inner) : ForwardingStore(inner) {}

  std::expected<std::optional<StoredRecipient>, StoreError> load_recipient(
      std::string_view recipient_key) override {
    loads_.fetch_add(1);
    return ForwardingStore::load_recipient(recipient_key);
  }
  std::expected<std::int64_t, StoreError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change) override {
    saves_.fetch_add(1);
    return ForwardingStore::save_version(std::move(record), expected_version, std::move(notes),
                                         std::move(change));
  }

  // The calls of load_recipient and save_version so far.
  [[nodiscard]] std::size_t loads() const { return loads_.load(); }
  [[nodiscard]] std::size_t saves() const { return saves_.load(); }

 private:
  std::atomic<std::size_t> loads_{0};
  std::atomic<std::size_t> saves_{0};
};

}  // namespace service::support
