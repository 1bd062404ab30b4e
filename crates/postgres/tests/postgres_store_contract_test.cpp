// The store contract, run against the PostgreSQL store on the shared test
// server: a store of one connection, and one of many through the shared
// face (RecipientStore), which also runs the history and the change feed
// contracts.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/recipient_store_harness.hpp"
#include "db/store_contract.hpp"
#include "service/api/service_error.hpp"
#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "service/store/store_operations.hpp"
#include "store/feed_contract.hpp"
#include "store/history_contract.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;

// The schema all harnesses of this program share, emptied by each.
pg_test::TestSchema& contract_schema() {
  static pg_test::TestSchema schema{"contract"};
  return schema;
}

// Empties the tables of the contract's schema, the feed's positions too.
void empty_contract_schema() {
  const std::string& name = contract_schema().name();
  contract_schema().sql().run("TRUNCATE " + name + ".recipients, " + name + ".recipient_links, " +
                              name + ".linked_items, " + name + ".conflict_notes, " + name +
                              ".recipient_versions, " + name + ".change_feed");
  contract_schema().sql().run("UPDATE " + name +
                              ".change_feed_state SET last_position = 0, pruned_through = 0, "
                              "pruned_at = '-infinity'");
}

// A store of one connection as the contract suite drives it: an
// Unavailable is a test failure, a version conflict the expected's error,
// and the snapshot's NotFound the API's.
class PostgresHarness {
 public:
  PostgresHarness() : store_(contract_schema().open()) { empty_contract_schema(); }

  std::expected<std::int64_t, VersionConflict> save_recipient(MergedRecipient record,
                                                              std::int64_t expected_version) {
    auto saved = store_->save_recipient(std::move(record), expected_version, std::nullopt);
    if (saved) {
      return *saved;
    }
    if (const std::optional<VersionConflict> conflict = saved.error().conflict()) {
      return std::unexpected(*conflict);
    }
    ADD_FAILURE() << "save_recipient: " << saved.error();
    throw std::runtime_error("save_recipient failed");
  }
  // The save with the notes, in one transaction.
  std::expected<std::int64_t, VersionConflict> save_recipient(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes) {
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
    expect_ok(store_->store_conflict_notes(recipient_key, std::move(notes)),
              "store_conflict_notes");
  }
  std::optional<StoredRecipient> load_recipient(std::string_view recipient_key) {
    return expect_ok(store_->load_recipient(recipient_key), "load_recipient");
  }
  std::vector<ConflictNote> load_conflict_notes(std::string_view recipient_key) {
    return expect_ok(store_->load_conflict_notes(recipient_key), "load_conflict_notes");
  }
  void put_link(RecipientLink link) { expect_ok(store_->put_link(std::move(link)), "put_link"); }
  void put_item(LinkedItem item) { expect_ok(store_->put_item(std::move(item)), "put_item"); }
  bool remove_link(std::string_view link_id) {
    return expect_ok(store_->remove_link(link_id), "remove_link");
  }
  bool remove_item(std::string_view item_id) {
    return expect_ok(store_->remove_item(item_id), "remove_item");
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
  std::unique_ptr<PostgresStore> store_;
};

// A PostgresStore of many connections, emptied, as the shared RecipientStore
// face: each call of a test may go out on another connection.
struct NewPostgresStore {
  std::unique_ptr<PostgresStore> operator()() const {
    auto store = expect_ok(PostgresStore::open(contract_schema().options(), 8), "open");
    empty_contract_schema();
    return store;
  }
};

using PostgresStoreHarness = contract::RecipientStoreHarness<NewPostgresStore>;

// The same store through the shared face, for the history suite.
struct NewPostgresHistoryStore {
  std::unique_ptr<RecipientStore> operator()() const { return NewPostgresStore{}(); }
};

// The same store keeping `retention` of its feed, for the feed suite.
struct NewPostgresFeedStore {
  std::unique_ptr<RecipientStore> operator()(FeedRetention retention) const {
    PostgresOptions options = contract_schema().options();
    options.feed_retention = retention;
    auto store = expect_ok(PostgresStore::open(std::move(options), 8), "open");
    empty_contract_schema();
    return store;
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Postgres, StoreContract, PostgresHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(PostgresPooled, StoreContract, PostgresStoreHarness);
namespace history {
INSTANTIATE_TYPED_TEST_SUITE_P(Postgres, HistoryContract, NewPostgresHistoryStore);
}  // namespace history
namespace feed {
INSTANTIATE_TYPED_TEST_SUITE_P(Postgres, FeedContract, NewPostgresFeedStore);
}  // namespace feed

}  // namespace service
