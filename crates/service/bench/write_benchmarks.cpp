// Merges and saves, with the heap allocations each makes.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "batched.hpp"
#include "bench_registry.hpp"
#include "sample_data.hpp"
#include "service/service.hpp"

namespace service::bench {

namespace {

void bm_merge(benchmark::State& state, TextSize size, bool two_notes) {
  Samples samples(7);
  std::size_t notes = 0;
  run_batched(
      state,
      [&](std::size_t index) {
        return samples.merge_input(samples.login(index % kRecipients), size, two_notes);
      },
      [&](MergeInput input) {
        MergeResult result = merge_recipient(std::move(input));
        notes = result.conflict_notes.size();
        return result;
      });
  if (notes != (two_notes ? 2U : 0U)) {
    state.SkipWithError("the merge raised other notes than intended");
  }
}

// Saves under keys the store does not hold yet; the store is started afresh
// now and then so that it stays near the size of the other measurements.
void bm_save_new_key(benchmark::State& state, TextSize size) {
  Samples samples(11);
  RecipientRepository store;
  std::size_t saved = 0;
  run_batched(
      state,
      [&](std::size_t index) {
        if (saved >= kRecipients) {
          store = RecipientRepository();
          saved = 0;
        }
        return samples.record(samples.login(index), size);
      },
      [&](MergedRecipient record) {
        ++saved;
        return store.save_recipient(std::move(record), 0);
      });
}

// Replaces records of a store of `kRecipients`, quoting the stored version.
void bm_save_replacement(benchmark::State& state, TextSize size) {
  Samples samples(13);
  RecipientRepository store;
  std::vector<std::string> logins;
  std::vector<std::int64_t> versions(kRecipients, 1);
  for (std::size_t index = 0; index < kRecipients; ++index) {
    logins.push_back(samples.login(index));
    static_cast<void>(store.save_recipient(samples.record(logins.back(), size), 0));
  }
  // Spread over the whole store, not one hot record; the operations run in
  // the order their records were made.
  const auto slot_of = [](std::size_t index) { return (index * 7919) % kRecipients; };
  std::size_t next_operation = 0;
  run_batched(
      state, [&](std::size_t index) { return samples.record(logins[slot_of(index)], size); },
      [&](MergedRecipient record) {
        const std::size_t slot = slot_of(next_operation++);
        auto saved = store.save_recipient(std::move(record), versions[slot]);
        versions[slot] = saved.value_or(versions[slot]);
        return saved;
      });
}

}  // namespace

void register_write_benchmarks() {
  for (const TextSize size : {TextSize::Realistic, TextSize::Long}) {
    const std::string suffix = std::string("/") + name_of(size);
    benchmark::RegisterBenchmark(("merge/no_note" + suffix).c_str(), bm_merge, size, false);
    benchmark::RegisterBenchmark(("merge/two_notes" + suffix).c_str(), bm_merge, size, true);
    benchmark::RegisterBenchmark(("save/new_key" + suffix).c_str(), bm_save_new_key, size);
    benchmark::RegisterBenchmark(("save/replacement" + suffix).c_str(), bm_save_replacement, size);
  }
}

}  // namespace service::bench
