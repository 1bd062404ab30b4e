// The store contract, run against the PostgreSQL store on the shared test
// server, through the harness every RecipientStore takes part with: a store
// of one connection and one of many, which also runs the history and the
// change feed contracts.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "db/recipient_store_harness.hpp"
#include "db/store_contract.hpp"
#include "service/postgres/store.hpp"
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

// A PostgresStore of `Connections` connections on the contract's schema,
// emptied: with one, every call of a test goes out on the same connection;
// with many, each may go out on another.
template <std::size_t Connections>
struct NewPostgresStoreOf {
  std::unique_ptr<PostgresStore> operator()() const {
    auto store = expect_ok(PostgresStore::open(contract_schema().options(), Connections), "open");
    empty_contract_schema();
    return store;
  }
};
using NewPostgresStore = NewPostgresStoreOf<8>;

using PostgresHarness = contract::RecipientStoreHarness<NewPostgresStoreOf<1>>;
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
