// The store contract, run against the in-memory store.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/store_contract.hpp"
#include "service/service.hpp"

namespace service {
namespace {

// RecipientRepository, the single-threaded store, as the contract suite
// drives it, the snapshot by get_recipient_snapshot.
class MemoryHarness {
 public:
  std::expected<std::int64_t, VersionConflict> save_recipient(MergedRecipient record,
                                                              std::int64_t expected_version) {
    return store_.save_recipient(std::move(record), expected_version);
  }
  // The save and the notes one after the other: on one thread nobody sees
  // the store between them.
  std::expected<std::int64_t, VersionConflict> save_recipient(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes) {
    std::string key = record.github_login;
    auto saved = store_.save_recipient(std::move(record), expected_version);
    if (saved && notes) {
      store_.store_conflict_notes(key, std::move(*notes));
    }
    return saved;
  }
  void store_conflict_notes(std::string_view recipient_key, std::vector<ConflictNote> notes) {
    store_.store_conflict_notes(recipient_key, std::move(notes));
  }
  std::optional<StoredRecipient> load_recipient(std::string_view recipient_key) {
    return store_.load_recipient(recipient_key);
  }
  std::vector<ConflictNote> load_conflict_notes(std::string_view recipient_key) {
    return store_.load_conflict_notes(recipient_key);
  }
  void put_link(RecipientLink link) { store_.put_link(std::move(link)); }
  void put_item(LinkedItem item) { store_.put_item(std::move(item)); }
  bool remove_link(std::string_view link_id) { return store_.remove_link(link_id); }
  bool remove_item(std::string_view item_id) { return store_.remove_item(item_id); }
  std::expected<RecipientSnapshot, ServiceError> snapshot(std::string_view recipient_key) {
    return get_recipient_snapshot(store_, recipient_key);
  }

 private:
  RecipientRepository store_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, StoreContract, MemoryHarness);

}  // namespace service
