// The link and item writers where one recipient owns very many links (and
// one link very many items): the time of one removal, which must not grow
// with what the recipient owns (a removal that searched the recipient's links
// would take 100 times as long at 10^6 as at 10^4); and the heap that a stored link or item
// costs against the bytes of text it holds.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_registry.hpp"
#include "counting_allocator.hpp"
#include "sample_data.hpp"
#include "service/service.hpp"

namespace service::bench {

namespace {

// Bytes of text in a link or item: every text, present optional text and
// list entry.
template <typename Entry>
std::size_t entry_text_bytes(const Entry& entry) {
  std::size_t bytes = 0;
  for_each_field(entry, [&bytes](std::string_view /*name*/, const auto& member) {
    using Member = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<Member, std::string>) {
      bytes += member.size();
    } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
      bytes += member ? member->size() : 0;
    } else if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
      for (const std::string& text : member) {
        bytes += text.size();
      }
    }
  });
  return bytes;
}

// Links (or items) in every store the removals are measured in, whatever
// share of them the measured recipient (or link) owns: the heap the
// removals touch is the same at every count, so that a change of the time
// per removal is the writer's, not the caches'.
constexpr std::size_t kStoredEntries = 1'000'000;

// Removes, one by one in a shuffled order, the `count` links that one
// recipient owns (or the `count` active items of one link) among
// `kStoredEntries` links (items) of the store, spread evenly among the
// others; each iteration is one removal. The store is filled outside the
// timed part.
void bm_remove(benchmark::State& state, bool items, std::size_t count) {
  Samples samples(23);
  auto store = std::make_unique<RecipientRepository>();
  static_cast<void>(store->save_recipient(samples.record(kRecipient, TextSize::Realistic), 0));
  const RecipientLink owner = samples.link(kRecipient, kStoredEntries);
  store->put_link(owner);
  std::vector<std::string> ids;
  ids.reserve(count);
  const std::size_t spacing = kStoredEntries / count;
  std::string foreign_owner;
  for (std::size_t index = 0; index < kStoredEntries; ++index) {
    const bool measured = index % spacing == 0;
    if (items) {
      if (!measured && index % 10 == 1) {
        foreign_owner = "lnk_foreign_" + std::to_string(index);
      }
      LinkedItem item = samples.item(measured ? owner.link_id : foreign_owner, index);
      if (measured) {
        ids.push_back(item.item_id);
      }
      store->put_item(std::move(item));
    } else {
      if (!measured && index % 3 == 1) {
        foreign_owner = samples.login(index);
      }
      RecipientLink link = samples.link(measured ? kRecipient : foreign_owner, index);
      if (measured) {
        ids.push_back(link.link_id);
      }
      store->put_link(std::move(link));
    }
  }
  // In the order of the removals, so that reading the next id is no cache
  // miss of its own.
  std::ranges::shuffle(ids, std::mt19937_64(3));
  std::size_t next = 0;
  std::size_t removed = 0;
  for (auto _ : state) {
    const std::string& id = ids[next++ % count];
    removed += static_cast<std::size_t>(items ? store->remove_item(id) : store->remove_link(id));
  }
  if (removed != count) {
    state.SkipWithError("a removal did not find what was put");
  }
  const std::optional<StoredRecipient> left = store->load_recipient(kRecipient);
  if (!left || left->links.size() != 1 || !left->items.empty()) {
    state.SkipWithError("the recipient kept links or items that were removed");
  }
}

// Fills a fresh store with `links` links, three to a recipient, and
// `items_per_link` active items on each, and reports the heap it keeps per
// stored link or item beside the text bytes they hold, as `bm_memory` does
// for recipients.
void bm_entry_memory(benchmark::State& state, std::size_t links, std::size_t items_per_link) {
  for (auto _ : state) {
    Samples samples(29);
    std::size_t text = 0;
    std::size_t next_id = 0;
    track_live_heap(true);
    const HeapCounts before = heap_counts();
    auto store = std::make_unique<RecipientRepository>();
    std::string owner;
    for (std::size_t index = 0; index < links; ++index) {
      if (index % 3 == 0) {
        owner = samples.login(index / 3);
      }
      RecipientLink link = samples.link(owner, next_id++);
      const std::string link_id = link.link_id;
      text += entry_text_bytes(link);
      store->put_link(std::move(link));
      for (std::size_t item_index = 0; item_index < items_per_link; ++item_index) {
        LinkedItem item = samples.item(link_id, next_id++);
        text += entry_text_bytes(item);
        store->put_item(std::move(item));
      }
    }
    const HeapCounts after = heap_counts();
    track_live_heap(false);
    const auto entries = static_cast<double>(links * (1 + items_per_link));
    const std::int64_t bytes = after.live_bytes - before.live_bytes;
    const std::int64_t blocks = after.live_blocks - before.live_blocks;
    const double text_per_entry = static_cast<double>(text) / entries;
    state.counters["heap_bytes"] = static_cast<double>(bytes) / entries;
    state.counters["heap_bytes_with_headers"] =
        static_cast<double>(bytes + blocks * kBlockHeaderBytes) / entries;
    state.counters["heap_blocks"] = static_cast<double>(blocks) / entries;
    state.counters["text_bytes"] = text_per_entry;
    state.counters["budget_bytes"] = 2 * text_per_entry + 96;
    state.counters["heap_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["text_mb"] = static_cast<double>(text) / 1e6;
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}

}  // namespace

void register_link_item_benchmarks() {
  for (const std::size_t count : {10'000U, 100'000U, 1'000'000U}) {
    const std::string size = std::to_string(count);
    benchmark::RegisterBenchmark(("remove_link/one_recipient:" + size).c_str(), bm_remove, false,
                                 count)
        ->Iterations(static_cast<benchmark::IterationCount>(count));
    benchmark::RegisterBenchmark(("remove_item/one_link:" + size).c_str(), bm_remove, true, count)
        ->Iterations(static_cast<benchmark::IterationCount>(count));
  }
  // 10^5 links and 10^6 items; and each kind on its own.
  benchmark::RegisterBenchmark("memory/links_and_items", bm_entry_memory, 100'000, 10)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memory/links", bm_entry_memory, 100'000, 0)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace service::bench
