// The store contract, run against the in-memory store shared by threads,
// through the RecipientStore face every shared store has, with the history
// every shared store keeps.
#include <memory>

#include <gtest/gtest.h>

#include "db/recipient_store_harness.hpp"
#include "db/store_contract.hpp"
#include "service/service.hpp"
#include "store/history_contract.hpp"

namespace service {
namespace {

struct NewMemoryStore {
  std::unique_ptr<MemoryRecipientStore> operator()() const {
    return std::make_unique<MemoryRecipientStore>();
  }
};

using SharedMemoryHarness = contract::RecipientStoreHarness<NewMemoryStore>;

// The history suite takes the store itself, through its shared face.
struct NewSharedMemoryStore {
  std::unique_ptr<RecipientStore> operator()() const {
    return std::make_unique<MemoryRecipientStore>();
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(SharedMemory, StoreContract, SharedMemoryHarness);
namespace history {
INSTANTIATE_TYPED_TEST_SUITE_P(SharedMemory, HistoryContract, NewSharedMemoryStore);
}  // namespace history

}  // namespace service
