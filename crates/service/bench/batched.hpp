#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "counting_allocator.hpp"

namespace service::bench {

// Runs `operation` on arguments that `make` builds outside the timed part, a
// batch at a time, and reports the heap allocations the operations made as
// the counter `allocs_per_op`. The results are released outside the timed
// part too.
template <typename Make, typename Operation>
void run_batched(benchmark::State& state, Make make, Operation operation) {
  constexpr std::size_t kBatch = 256;
  using Argument = decltype(make(std::size_t{}));
  using Result = decltype(operation(std::declval<Argument>()));
  std::vector<Argument> arguments;
  std::vector<Result> results;
  arguments.reserve(kBatch);
  results.reserve(kBatch);
  std::size_t next = 0;
  std::uint64_t allocations = 0;
  while (state.KeepRunningBatch(kBatch)) {
    state.PauseTiming();
    arguments.clear();
    results.clear();
    for (std::size_t index = 0; index < kBatch; ++index) {
      arguments.push_back(make(next++));
    }
    state.ResumeTiming();
    const std::uint64_t before = heap_counts().allocations;
    for (Argument& argument : arguments) {
      results.push_back(operation(std::move(argument)));
    }
    allocations += heap_counts().allocations - before;
  }
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

}  // namespace service::bench
