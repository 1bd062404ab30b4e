// The same versioned saves and loads against the repository, SQLite in memory
// and a plain map of records, in stores of `kRecipients` recipients; and the
// heap that one stored recipient costs in each.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "batched.hpp"
#include "bench_registry.hpp"
#include "counting_allocator.hpp"
#include "sample_data.hpp"
#include "service/service.hpp"
#include "sqlite_store.hpp"
#include "support/reference_store.hpp"

namespace service::bench {

namespace {

// The three stores behind one face.
struct Repository {
  RecipientRepository store;
  auto save(MergedRecipient record, std::int64_t version) {
    return store.save_recipient(std::move(record), version);
  }
  [[nodiscard]] auto load(const std::string& login) const { return store.load_recipient(login); }
};
struct Sqlite {
  SqliteStore store;
  // By value like the other stores' saves, so that every measured save also
  // releases the record it was given.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  auto save(MergedRecipient record, std::int64_t version) { return store.save(record, version); }
  auto load(const std::string& login) { return store.load(login); }
};
// The tests' reference store: whole records in a hash map.
struct PlainMap {
  support::ReferenceStore store;
  auto save(MergedRecipient record, std::int64_t version) {
    return store.save_recipient(std::move(record), version);
  }
  [[nodiscard]] auto load(const std::string& login) const { return store.load_recipient(login); }
};

// Visits the recipients in an order that jumps across the whole store.
std::size_t slot_of(std::size_t index) {
  return (index * 7919) % kRecipients;
}

template <typename Store>
struct Filled {
  Store store;
  // In the order of the visits, so that reading the next key is no cache
  // miss of its own.
  std::vector<std::string> logins;
  std::vector<std::int64_t> versions;
};

// A store of `kRecipients` sample recipients, built once per kind and size.
template <typename Store>
Filled<Store>& filled(TextSize size) {
  static std::unique_ptr<Filled<Store>> realistic;
  static std::unique_ptr<Filled<Store>> long_texts;
  auto& slot = size == TextSize::Realistic ? realistic : long_texts;
  if (!slot) {
    slot = std::make_unique<Filled<Store>>();
    Samples samples(5);
    std::vector<std::string> logins;
    for (std::size_t index = 0; index < kRecipients; ++index) {
      logins.push_back(samples.login(index));
      static_cast<void>(slot->store.save(samples.record(logins.back(), size), 0));
    }
    for (std::size_t index = 0; index < kRecipients; ++index) {
      slot->logins.push_back(std::move(logins[slot_of(index)]));
    }
    slot->versions.assign(kRecipients, 1);
  }
  return *slot;
}

template <typename Store>
void bm_versioned_load(benchmark::State& state, TextSize size) {
  Filled<Store>& filled_store = filled<Store>(size);
  std::size_t index = 0;
  for (auto _ : state) {
    auto loaded = filled_store.store.load(filled_store.logins[index++ % kRecipients]);
    benchmark::DoNotOptimize(loaded);
  }
}

template <typename Store>
void bm_versioned_save(benchmark::State& state, TextSize size) {
  Filled<Store>& filled_store = filled<Store>(size);
  Samples samples(17);
  std::size_t next_operation = 0;
  run_batched(
      state,
      [&](std::size_t index) {
        return samples.record(filled_store.logins[index % kRecipients], size);
      },
      [&](MergedRecipient record) {
        const std::size_t slot = next_operation++ % kRecipients;
        auto saved = filled_store.store.save(std::move(record), filled_store.versions[slot]);
        filled_store.versions[slot] = saved.value_or(-1);
        return saved;
      });
}

// Fills a fresh store with `kRecipients` sample recipients and reports what
// it keeps on the heap per recipient: every block that the fill left live
// (map nodes, bucket arrays, keys, record buffers, texts), each with the size
// the allocator gave it, and the same with the allocator's block headers.
template <typename Store>
void bm_memory(benchmark::State& state, TextSize size) {
  for (auto _ : state) {
    Samples samples(5);
    std::size_t text = 0;
    track_live_heap(true);
    const HeapCounts before = heap_counts();
    const std::int64_t sqlite_before = SqliteStore::memory_used();
    auto store = std::make_unique<Store>();
    for (std::size_t index = 0; index < kRecipients; ++index) {
      MergedRecipient record = samples.record(samples.login(index), size);
      text += text_bytes(record);
      static_cast<void>(store->save(std::move(record), 0));
    }
    const HeapCounts after = heap_counts();
    const std::int64_t sqlite_bytes = SqliteStore::memory_used() - sqlite_before;
    track_live_heap(false);
    const auto per_recipient = [](auto total) {
      return static_cast<double>(total) / static_cast<double>(kRecipients);
    };
    const std::int64_t bytes = after.live_bytes - before.live_bytes + sqlite_bytes;
    const std::int64_t blocks = after.live_blocks - before.live_blocks;
    state.counters["heap_bytes"] = per_recipient(bytes);
    state.counters["heap_bytes_with_headers"] = per_recipient(bytes + blocks * kBlockHeaderBytes);
    state.counters["heap_blocks"] = per_recipient(blocks);
    state.counters["text_bytes"] = per_recipient(text);
    state.counters["budget_bytes"] = 2 * per_recipient(text) + 64;
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}

template <typename Store>
void register_store(const char* name, TextSize size) {
  const std::string suffix = std::string("/") + name + "/" + name_of(size);
  benchmark::RegisterBenchmark(("versioned_save" + suffix).c_str(), bm_versioned_save<Store>, size);
  benchmark::RegisterBenchmark(("versioned_load" + suffix).c_str(), bm_versioned_load<Store>, size);
  benchmark::RegisterBenchmark(("memory" + suffix).c_str(), bm_memory<Store>, size)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_versioned_benchmarks() {
  for (const TextSize size : {TextSize::Realistic, TextSize::Long}) {
    register_store<Repository>("ours", size);
    register_store<Sqlite>("sqlite", size);
    register_store<PlainMap>("map", size);
  }
}

}  // namespace service::bench
