// The store contract, run against the in-memory store shared by threads,
// through the RecipientStore face every shared store has.
#include <memory>

#include <gtest/gtest.h>

#include "db/recipient_store_harness.hpp"
#include "db/store_contract.hpp"
#include "service/service.hpp"

namespace service {
namespace {

struct NewMemoryStore {
  std::unique_ptr<MemoryRecipientStore> operator()() const {
    return std::make_unique<MemoryRecipientStore>();
  }
};

using SharedMemoryHarness = contract::RecipientStoreHarness<NewMemoryStore>;

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(SharedMemory, StoreContract, SharedMemoryHarness);

}  // namespace service
