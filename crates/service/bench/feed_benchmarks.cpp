// The change feed of the in-memory store: the heap each entry takes, and how
// fast a follower reads pages of it.

#include <cstddef>
#include <cstdint>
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

constexpr std::size_t kFeedRecipients = 10'000;
constexpr std::size_t kLaterSaves = 8;

// Saves 10^4 recipients once into a store that keeps only each current
// version, then saves each `kLaterSaves` more times with an equal record and
// the heap tracked: what stays is the feed's entries (a save by an actor of
// 8 characters, naming the login), and reports the live heap per entry
// beside the login's bytes.
void bm_feed_heap_per_entry(benchmark::State& state) {
  for (auto _ : state) {
    Samples samples(23);
    MemoryRecipientStore store(MemoryStoreOptions{.history_limit = 1});
    std::vector<MergedRecipient> records;
    records.reserve(kFeedRecipients);
    std::size_t login_bytes = 0;
    for (std::size_t index = 0; index < kFeedRecipients; ++index) {
      records.push_back(samples.record(samples.login(index), TextSize::Realistic));
      login_bytes += records.back().github_login.size();
      if (!store.save_recipient(records.back(), 0, std::nullopt)) {
        state.SkipWithError("a save failed");
        return;
      }
    }
    track_live_heap(true);
    const HeapCounts before = heap_counts();
    for (std::size_t round = 0; round < kLaterSaves; ++round) {
      for (const MergedRecipient& record : records) {
        VersionChange change{
            .kind = ChangeKind::Merge, .actor = "sync-job", .sources = {}, .inputs = {}};
        if (!store.save_version(record, static_cast<std::int64_t>(round) + 1, std::nullopt,
                                std::move(change))) {
          state.SkipWithError("a save failed");
          return;
        }
      }
    }
    const HeapCounts after = heap_counts();
    track_live_heap(false);
    const auto entries = static_cast<double>(kFeedRecipients * kLaterSaves);
    const auto bytes = static_cast<double>(after.live_bytes - before.live_bytes);
    const auto blocks = static_cast<double>(after.live_blocks - before.live_blocks);
    state.counters["heap_bytes_per_entry"] = bytes / entries;
    state.counters["heap_bytes_with_headers"] =
        (bytes + blocks * static_cast<double>(kBlockHeaderBytes)) / entries;
    state.counters["login_bytes"] =
        static_cast<double>(login_bytes) / static_cast<double>(kFeedRecipients);
  }
}

// One page of `feed_page_limit` entries read from a feed of 10^5 link
// entries, from positions spread over it.
void bm_feed_read_page(benchmark::State& state) {
  constexpr std::size_t kEntries = 100'000;
  Samples samples(29);
  MemoryRecipientStore store;
  for (std::size_t index = 0; index < kEntries; ++index) {
    if (!store.put_link(samples.link(samples.login(index % kFeedRecipients), index),
                        {.actor = "sync-job"})) {
      state.SkipWithError("a link write failed");
      return;
    }
  }
  FeedPosition after = 0;
  for (auto _ : state) {
    auto page = store.read_changes(after, feed_page_limit);
    benchmark::DoNotOptimize(page);
    after = (after + feed_page_limit) % (kEntries - feed_page_limit);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(feed_page_limit));
}

}  // namespace

void register_feed_benchmarks() {
  benchmark::RegisterBenchmark("feed_heap_per_entry", bm_feed_heap_per_entry)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("feed_read_page", bm_feed_read_page)->Unit(benchmark::kMicrosecond);
}

}  // namespace service::bench
