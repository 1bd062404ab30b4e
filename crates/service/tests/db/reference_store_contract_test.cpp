// The store contract, run against the reference store that the load test,
// the store fuzzer and the benchmarks check and measure the real store by.
#include <gtest/gtest.h>

#include "db/store_contract.hpp"
#include "support/reference_store.hpp"

namespace service {

INSTANTIATE_TYPED_TEST_SUITE_P(Reference, StoreContract, support::ReferenceStore);

}  // namespace service
