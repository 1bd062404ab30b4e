// Loads and snapshots of one recipient with 3 links and 6 items, in stores
// that also hold the links and items of many other recipients, beside the
// load by its plain definition: the reference store's scan of every link and
// item.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_registry.hpp"
#include "sample_data.hpp"
#include "service/service.hpp"
#include "support/reference_store.hpp"

namespace service::bench {

namespace {

// The same contents twice: in the store, and in the reference store, whose
// load is the scan.
struct World {
  RecipientRepository store;
  support::ReferenceStore reference;

  void put_record(const MergedRecipient& record) {
    static_cast<void>(reference.save_recipient(record, 0));
    static_cast<void>(store.save_recipient(record, 0));
  }
  void put_link(const RecipientLink& link) {
    reference.put_link(link);
    store.put_link(link);
  }
  void put_item(const LinkedItem& item) {
    reference.put_item(item);
    store.put_item(item);
  }
};

// `foreign` links and as many items of other recipients (three links each,
// one item a link), and the measured recipient with 3 links of 2 items.
std::unique_ptr<World> build_world(std::size_t foreign) {
  auto world = std::make_unique<World>();
  Samples samples(42);
  world->put_record(samples.record(kRecipient, TextSize::Realistic));
  std::size_t next_id = 0;
  for (std::size_t link = 0; link < 3; ++link) {
    const RecipientLink own = samples.link(kRecipient, next_id++);
    const std::string link_id = own.link_id;
    world->put_link(own);
    for (int item = 0; item < 2; ++item) {
      world->put_item(samples.item(link_id, next_id++));
    }
  }
  std::string owner;
  for (std::size_t index = 0; index < foreign; ++index) {
    if (index % 3 == 0) {
      owner = samples.login(index / 3);
      world->put_record(samples.record(owner, TextSize::Realistic));
    }
    const RecipientLink link = samples.link(owner, next_id++);
    const LinkedItem item = samples.item(link.link_id, next_id++);
    world->put_link(link);
    world->put_item(item);
  }
  return world;
}

// One world at a time: the largest ones take a few hundred megabytes each.
const World& world_of(std::size_t foreign) {
  static std::unique_ptr<World> world;
  static std::size_t built_for = 0;
  if (!world || built_for != foreign) {
    world.reset();
    world = build_world(foreign);
    built_for = foreign;
  }
  return *world;
}

// The load by definition: every link whose recipient_key is the key, then
// every active item whose link_id is one of theirs, each item once.
std::optional<StoredRecipient> scan_load(const World& world, std::string_view key) {
  return world.reference.load_recipient(key);
}

void check_shape(benchmark::State& state, std::size_t links, std::size_t items) {
  if (links != 3 || items != 6) {
    state.SkipWithError("the measured recipient lost links or items");
  }
}

void check_loaded(benchmark::State& state, const std::optional<StoredRecipient>& loaded) {
  if (!loaded) {
    state.SkipWithError("the measured recipient is missing");
    return;
  }
  check_shape(state, loaded->links.size(), loaded->items.size());
}

void bm_load(benchmark::State& state, std::size_t foreign) {
  const World& world = world_of(foreign);
  for (auto _ : state) {
    std::optional<StoredRecipient> loaded = world.store.load_recipient(kRecipient);
    benchmark::DoNotOptimize(loaded);
  }
  check_loaded(state, world.store.load_recipient(kRecipient));
}

void bm_snapshot(benchmark::State& state, std::size_t foreign) {
  const World& world = world_of(foreign);
  for (auto _ : state) {
    auto snapshot = get_recipient_snapshot(world.store, kRecipient);
    benchmark::DoNotOptimize(snapshot);
  }
  const auto snapshot = get_recipient_snapshot(world.store, kRecipient);
  check_shape(state, snapshot->link_count, snapshot->item_count);
}

void bm_scan(benchmark::State& state, std::size_t foreign) {
  const World& world = world_of(foreign);
  for (auto _ : state) {
    std::optional<StoredRecipient> loaded = scan_load(world, kRecipient);
    benchmark::DoNotOptimize(loaded);
  }
  check_loaded(state, scan_load(world, kRecipient));
}

}  // namespace

void register_load_benchmarks() {
  // Sizes in order, each with all three measurements, so that each world is
  // built once.
  for (const std::size_t foreign : kStoreSizes) {
    const std::string size = std::to_string(foreign);
    benchmark::RegisterBenchmark(("load/store:" + size).c_str(), bm_load, foreign);
    benchmark::RegisterBenchmark(("snapshot/store:" + size).c_str(), bm_snapshot, foreign);
    benchmark::RegisterBenchmark(("scan/store:" + size).c_str(), bm_scan, foreign);
  }
}

}  // namespace service::bench
