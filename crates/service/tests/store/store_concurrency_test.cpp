// The shared in-memory store on many threads at once, by the suite every
// shared store runs (store_concurrency_contract.hpp), its history
// (history_concurrency_contract.hpp) and its change feed
// (feed_concurrency_contract.hpp).
#include <memory>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "store/feed_concurrency_contract.hpp"
#include "store/history_concurrency_contract.hpp"
#include "store/store_concurrency_contract.hpp"

namespace service::concurrency {
namespace {

struct NewMemoryStore {
  std::unique_ptr<RecipientStore> operator()() const {
    return std::make_unique<MemoryRecipientStore>();
  }
};

// The feed suites take the retention the store keeps.
struct NewMemoryFeedStore {
  std::unique_ptr<RecipientStore> operator()(FeedRetention retention) const {
    return std::make_unique<MemoryRecipientStore>(MemoryStoreOptions{.feed_retention = retention});
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, SharedStoreConcurrency, NewMemoryStore);
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, HistoryConcurrency, NewMemoryStore);
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, FeedConcurrency, NewMemoryFeedStore);

}  // namespace service::concurrency
