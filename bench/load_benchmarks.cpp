// Loads and snapshots of one recipient with 3 links and 6 items, in stores
// that also hold the links and items of many other recipients, beside the
// load by its plain definition: a scan of every link and item.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_registry.hpp"
#include "sample_data.hpp"
#include "service/service.hpp"

namespace service::bench {

namespace {

constexpr const char* kRecipient = "octocat";

// The same contents twice: in the store, and in the plain maps the scan reads.
struct World {
  RecipientRepository store;
  std::unordered_map<std::string, MergedRecipient> records;
  std::unordered_map<std::string, RecipientLink> links;
  std::unordered_map<std::string, LinkedItem> items;

  void put_record(MergedRecipient record) {
    records.insert_or_assign(record.github_login, record);
    static_cast<void>(store.save_recipient(std::move(record), 0));
  }
  void put_link(RecipientLink link) {
    links.insert_or_assign(link.link_id, link);
    store.put_link(std::move(link));
  }
  void put_item(LinkedItem item) {
    items.insert_or_assign(item.item_id, item);
    store.put_item(std::move(item));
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
    RecipientLink own = samples.link(kRecipient, next_id++);
    const std::string link_id = own.link_id;
    world->put_link(std::move(own));
    for (int item = 0; item < 2; ++item) {
      world->put_item(samples.item(link_id, next_id++));
    }
  }
  world->links.reserve(foreign + 3);
  world->items.reserve(foreign + 6);
  std::string owner;
  for (std::size_t index = 0; index < foreign; ++index) {
    if (index % 3 == 0) {
      owner = samples.login(index / 3);
      world->put_record(samples.record(owner, TextSize::Realistic));
    }
    RecipientLink link = samples.link(owner, next_id++);
    LinkedItem item = samples.item(link.link_id, next_id++);
    world->put_link(std::move(link));
    world->put_item(std::move(item));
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
  const auto record = world.records.find(std::string(key));
  if (record == world.records.end()) {
    return std::nullopt;
  }
  StoredRecipient loaded{.record = record->second};
  std::vector<std::string> link_ids;
  for (const auto& [id, link] : world.links) {
    if (link.recipient_key == key) {
      loaded.links.push_back(link);
      link_ids.push_back(link.link_id);
    }
  }
  for (const auto& [id, item] : world.items) {
    if (item.active && std::ranges::find(link_ids, item.link_id) != link_ids.end()) {
      loaded.items.push_back(item);
    }
  }
  return loaded;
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
