#pragma once

// A store of the shared face, RecipientStore, as the store contract's
// harness drives it (see store_contract.hpp): `Unavailable` (or any other
// StoreError where the contract has none) is a test failure, a version
// conflict the expected's error, and the snapshot's NotFound the API's.
//
// `Factory` is default-constructible and makes a fresh, empty store with
// `std::unique_ptr<S> operator()()`, S derived from RecipientStore.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "service/service.hpp"

namespace service::contract {

// The value of `result`, or a failure of the test named by `operation`.
template <typename T>
T expect_served(std::expected<T, StoreError> result, std::string_view operation) {
  if (!result) {
    ADD_FAILURE() << operation << ": " << result.error();
    throw std::runtime_error("the store did not serve the call");
  }
  if constexpr (!std::is_void_v<T>) {
    return *std::move(result);
  }
}

template <typename Factory>
class RecipientStoreHarness {
 public:
  RecipientStoreHarness() : store_(Factory{}()) {}

  std::expected<std::int64_t, VersionConflict> save_recipient(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes = std::nullopt) {
    auto saved = store_->save_recipient(std::move(record), expected_version, std::move(notes));
    if (saved) {
      return *saved;
    }
    if (const std::optional<VersionConflict> conflict = saved.error().conflict()) {
      return std::unexpected(*conflict);
    }
    ADD_FAILURE() << "save_recipient: " << saved.error();
    throw std::runtime_error("save_recipient failed");
  }
  void store_conflict_notes(std::string_view recipient_key, std::vector<ConflictNote> notes) {
    expect_served(store_->store_conflict_notes(recipient_key, std::move(notes)),
                  "store_conflict_notes");
  }
  std::optional<StoredRecipient> load_recipient(std::string_view recipient_key) {
    return expect_served(store_->load_recipient(recipient_key), "load_recipient");
  }
  std::vector<ConflictNote> load_conflict_notes(std::string_view recipient_key) {
    return expect_served(store_->load_conflict_notes(recipient_key), "load_conflict_notes");
  }
  void put_link(RecipientLink link) {
    expect_served(store_->put_link(std::move(link)), "put_link");
  }
  void put_item(LinkedItem item) { expect_served(store_->put_item(std::move(item)), "put_item"); }
  bool remove_link(std::string_view link_id) {
    return expect_served(store_->remove_link(link_id), "remove_link");
  }
  bool remove_item(std::string_view item_id) {
    return expect_served(store_->remove_item(item_id), "remove_item");
  }
  std::expected<RecipientSnapshot, ServiceError> snapshot(std::string_view recipient_key) {
    auto snapshot = get_recipient_snapshot(*store_, recipient_key);
    if (snapshot) {
      return *std::move(snapshot);
    }
    if (snapshot.error().code() != StoreError::Code::NotFound) {
      ADD_FAILURE() << "get_recipient_snapshot: " << snapshot.error();
    }
    return std::unexpected(to_service_error(snapshot.error()));
  }

 private:
  std::unique_ptr<RecipientStore> store_;
};

}  // namespace service::contract
