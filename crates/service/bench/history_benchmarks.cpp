// The version history of the in-memory store: the heap each kept version
// takes beside the text of its record, and what keeping every version costs
// a merge beside keeping only the current one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_registry.hpp"
#include "counting_allocator.hpp"
#include "sample_data.hpp"
#include "service/service.hpp"

namespace service::bench {

namespace {

// The record stored under `login`; an empty one when there is none.
MergedRecipient stored_record(MemoryRecipientStore& store, const std::string& login) {
  auto loaded = store.load_recipient(login);
  if (!loaded) {
    return {};
  }
  std::optional<StoredRecipient>& found = *loaded;
  return found.has_value() ? std::move(found->record) : MergedRecipient{};
}

// Recipients, and merges of each after its first, in the heap measurement.
constexpr std::size_t kHistoryRecipients = 10'000;
constexpr std::size_t kLaterMerges = 8;

// Merges every recipient once, then merges the same views `kLaterMerges`
// more times with the heap tracked (a sync job sending what it sent
// before), and reports the live heap each later version added, against the
// text of its record (the goal: at most twice the text + 128 bytes). A
// later merge replaces the record with an equal one, so what stays is the
// kept versions (and their share of each history's list).
void bm_heap_per_version(benchmark::State& state, TextSize size) {
  for (auto _ : state) {
    Samples samples(17);
    MemoryRecipientStore store;
    std::vector<std::string> logins;
    logins.reserve(kHistoryRecipients);
    std::size_t text = 0;
    for (std::size_t index = 0; index < kHistoryRecipients; ++index) {
      logins.push_back(samples.login(index));
      auto merged = merge_and_save(store, samples.merge_input(logins.back(), size, false));
      if (!merged) {
        state.SkipWithError("a merge failed");
        return;
      }
      text += text_bytes(stored_record(store, logins.back()));
    }
    track_live_heap(true);
    const HeapCounts before = heap_counts();
    for (std::size_t round = 0; round < kLaterMerges; ++round) {
      // The same seed and the same calls give the same views again.
      Samples again(17);
      for (std::size_t index = 0; index < kHistoryRecipients; ++index) {
        static_cast<void>(again.login(index));
        if (!merge_and_save(store, again.merge_input(logins[index], size, false))) {
          state.SkipWithError("a merge failed");
          return;
        }
      }
    }
    const HeapCounts after = heap_counts();
    track_live_heap(false);
    const auto versions = static_cast<double>(kHistoryRecipients * kLaterMerges);
    const double per_text = static_cast<double>(text) / static_cast<double>(kHistoryRecipients);
    const auto bytes = static_cast<double>(after.live_bytes - before.live_bytes);
    const auto blocks = static_cast<double>(after.live_blocks - before.live_blocks);
    state.counters["heap_bytes_per_version"] = bytes / versions;
    state.counters["heap_bytes_with_headers"] =
        (bytes + blocks * static_cast<double>(kBlockHeaderBytes)) / versions;
    state.counters["text_bytes"] = per_text;
    state.counters["budget_bytes"] = 2 * per_text + 128;
  }
}

// One merge of one of 1000 recipients, into a store that keeps every version
// (`history_limit` 0) or the current one only (1).
void bm_merge_and_save(benchmark::State& state, TextSize size, std::size_t history_limit) {
  constexpr std::size_t kMergedRecipients = 1000;
  Samples samples(19);
  MemoryRecipientStore store(MemoryStoreOptions{.history_limit = history_limit});
  std::vector<MergeInput> inputs;
  inputs.reserve(kMergedRecipients);
  for (std::size_t index = 0; index < kMergedRecipients; ++index) {
    inputs.push_back(samples.merge_input(samples.login(index), size, false));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const MergeInput& input = inputs[next++ % kMergedRecipients];
    MergeInput copy{
        .github = {.github_id = input.github.github_id,
                   .discord_username = input.github.discord_username,
                   .profile_text_1 = input.github.profile_text_1,
                   .github_login = input.github.github_login,
                   .profile_text_5 = input.github.profile_text_5,
                   .profile_text_7 = input.github.profile_text_7,
                   .profile_text_8 = input.github.profile_text_8,
                   .profile_list_1 = input.github.profile_list_1,
                   .profile_list_2 = input.github.profile_list_2},
        .shopify_customer = {.shopify_customer_id = input.shopify_customer.shopify_customer_id,
                             .missing_fields = input.shopify_customer.missing_fields},
        .shopify_shipment = {.order_id = input.shopify_shipment.order_id},
        .existing = std::nullopt};
    benchmark::DoNotOptimize(merge_and_save(store, std::move(copy)));
  }
}

}  // namespace

void register_history_benchmarks() {
  for (const TextSize size : {TextSize::Realistic, TextSize::Long}) {
    const std::string suffix = std::string("/") + name_of(size);
    benchmark::RegisterBenchmark(("history_heap_per_version" + suffix).c_str(), bm_heap_per_version,
                                 size)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("merge_and_save/keep_all" + suffix).c_str(), bm_merge_and_save,
                                 size, std::size_t{0});
    benchmark::RegisterBenchmark(("merge_and_save/keep_current" + suffix).c_str(),
                                 bm_merge_and_save, size, std::size_t{1});
  }
}

}  // namespace service::bench
