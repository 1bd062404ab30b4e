// The shared in-memory store on many threads at once, by the suite every
// shared store runs (store_concurrency_contract.hpp).
#include <memory>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "store/store_concurrency_contract.hpp"

namespace service::concurrency {
namespace {

struct NewMemoryStore {
  std::unique_ptr<RecipientStore> operator()() const {
    return std::make_unique<MemoryRecipientStore>();
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, SharedStoreConcurrency, NewMemoryStore);

}  // namespace service::concurrency
