// The store on many threads at once: reads of one const store, and writers
// that share a store through Synchronized and quote the version they
// loaded, none of whose updates may be lost.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/printers.hpp"
#include "support/threads.hpp"

namespace service {
namespace {

using ::testing::Each;
using ::testing::IsEmpty;

using support::kThreads;
using support::on_threads;

// A loaded recipient or a snapshot with its lists in one order, so that two
// compare equal whatever order the store returned links and items in.
StoredRecipient normalized(StoredRecipient loaded) {
  std::ranges::sort(loaded.links, {}, &RecipientLink::link_id);
  std::ranges::sort(loaded.items, {}, &LinkedItem::item_id);
  return loaded;
}

RecipientSnapshot normalized(RecipientSnapshot snapshot) {
  std::ranges::sort(snapshot.item_labels);
  std::ranges::sort(snapshot.linked_item_labels);
  std::ranges::sort(snapshot.primary_link_item_labels);
  return snapshot;
}

std::string key_of(std::size_t index) {
  return "recipient-" + std::to_string(index);
}

TEST(ConcurrentReaders, ManyThreadsReadOneConstStore) {
  constexpr std::size_t kRecipients = 32;
  constexpr std::size_t kRounds = 20;
  RecipientRepository filled;
  for (std::size_t index = 0; index < kRecipients; ++index) {
    const std::string key = key_of(index);
    ASSERT_EQ(filled.save_recipient({.github_login = key,
                                     .discord_username = key + "-discord",
                                     .missing_fields = {"stale"},
                                     .discrepancy = {.detected = true, .message = "m"}},
                                    0),
              1);
    filled.put_link({.link_id = key + "-link",
                     .recipient_key = key,
                     .preferred_value = "p",
                     .extra_value = "e"});
    filled.put_item(
        {.item_id = key + "-a", .link_id = key + "-link", .label = "a", .active = true});
    filled.put_item(
        {.item_id = key + "-b", .link_id = key + "-link", .label = "b", .active = true});
    filled.put_item({.item_id = key + "-c", .link_id = key + "-link", .label = "c"});
    filled.store_conflict_notes(key, {{.recipient = key, .message = "note"}});
  }
  const RecipientRepository& store = filled;

  // What every reader must see, read before any thread starts.
  std::vector<StoredRecipient> loads;
  std::vector<RecipientSnapshot> snapshots;
  for (std::size_t index = 0; index < kRecipients; ++index) {
    loads.push_back(normalized(*store.load_recipient(key_of(index))));
    snapshots.push_back(normalized(*get_recipient_snapshot(store, key_of(index))));
  }

  const auto failures =
      on_threads(kThreads, [&](std::size_t thread, std::vector<std::string>& noted) {
        for (std::size_t round = 0; round < kRounds; ++round) {
          for (std::size_t step = 0; step < kRecipients; ++step) {
            // Each thread walks the keys from its own starting point.
            const std::size_t index = (step + thread * 5) % kRecipients;
            const std::string key = key_of(index);
            const std::optional<StoredRecipient> loaded = store.load_recipient(key);
            if (!loaded || normalized(*loaded) != loads[index]) {
              noted.push_back("load of " + key);
            }
            auto snapshot = get_recipient_snapshot(store, key);
            if (!snapshot) {
              noted.push_back("snapshot of " + key);
            } else {
              std::ranges::sort(snapshot->item_labels);
              std::ranges::sort(snapshot->linked_item_labels);
              std::ranges::sort(snapshot->primary_link_item_labels);
              if (*snapshot != snapshots[index]) {
                noted.push_back("snapshot of " + key);
              }
            }
            if (store.load_conflict_notes(key).size() != 1 ||
                get_recipient_snapshot(store, key + "-missing").has_value()) {
              noted.push_back("notes or missing key of " + key);
            }
          }
        }
      });
  EXPECT_THAT(failures, IsEmpty());
}

// One accepted save: the version it returned and the entry it appended.
struct AcceptedSave {
  std::int64_t version = 0;
  std::string entry;
};

TEST(SharedStore, WritersQuotingTheirLoadedVersionLoseNoUpdate) {
  constexpr std::size_t kWriters = 4;
  constexpr std::size_t kAttempts = 300;
  constexpr std::size_t kReaders = 2;
  Synchronized<RecipientRepository> shared;

  std::vector<std::vector<AcceptedSave>> accepted(kWriters);
  std::vector<std::vector<std::string>> reader_failures(kReaders);
  {
    std::vector<std::jthread> threads;
    threads.reserve(kWriters + kReaders);
    for (std::size_t writer = 0; writer < kWriters; ++writer) {
      threads.emplace_back([&shared, &mine = accepted[writer], writer] {
        for (std::size_t attempt = 0; attempt < kAttempts; ++attempt) {
          // Load, change, save quoting what was loaded: another writer may
          // have saved in between, and then the save must be refused.
          std::optional<StoredRecipient> loaded = shared.read(
              [](const RecipientRepository& store) { return store.load_recipient("octocat"); });
          MergedRecipient record =
              loaded ? std::move(loaded->record) : MergedRecipient{.github_login = "octocat"};
          const std::int64_t quoted = record.version;
          std::string entry = std::to_string(writer) + ":" + std::to_string(attempt);
          record.profile_list_1.push_back(entry);
          const auto outcome = shared.write([&](RecipientRepository& store) {
            return store.save_recipient(std::move(record), quoted);
          });
          if (outcome) {
            mine.push_back({.version = *outcome, .entry = std::move(entry)});
          }
        }
      });
    }
    for (std::size_t reader = 0; reader < kReaders; ++reader) {
      threads.emplace_back([&shared, &noted = reader_failures[reader], reader] {
        std::int64_t last_seen = 0;
        for (std::size_t look = 0; look < kAttempts; ++look) {
          const auto seen = shared.read([](const RecipientRepository& store) {
            const auto loaded = store.load_recipient("octocat");
            return loaded ? std::pair(loaded->record.version, loaded->record.profile_list_1.size())
                          : std::pair(std::int64_t{0}, std::size_t{0});
          });
          // Each accepted save adds one entry: a reader never sees a torn or
          // older record.
          if (seen.first < last_seen || seen.second != static_cast<std::size_t>(seen.first)) {
            noted.push_back("reader " + std::to_string(reader) + " saw version " +
                            std::to_string(seen.first));
            return;
          }
          last_seen = seen.first;
        }
      });
    }
  }
  EXPECT_THAT(reader_failures, Each(IsEmpty()));

  std::vector<AcceptedSave> all;
  for (const std::vector<AcceptedSave>& mine : accepted) {
    all.insert(all.end(), mine.begin(), mine.end());
  }
  ASSERT_FALSE(all.empty());
  std::ranges::sort(all, {}, &AcceptedSave::version);
  std::set<std::int64_t> distinct;
  for (const AcceptedSave& save : all) {
    distinct.insert(save.version);
  }
  EXPECT_EQ(distinct.size(), all.size()) << "two accepted saves returned the same version";

  const std::optional<StoredRecipient> final_state =
      shared.read([](const RecipientRepository& store) { return store.load_recipient("octocat"); });
  ASSERT_TRUE(final_state.has_value());
  EXPECT_EQ(final_state->record.version, static_cast<std::int64_t>(all.size()));
  // Every accepted save built on the one before it, so the final record holds
  // every accepted entry, in the order of the versions the saves returned.
  std::vector<std::string> entries;
  entries.reserve(all.size());
  for (const AcceptedSave& save : all) {
    entries.push_back(save.entry);
  }
  EXPECT_EQ(final_state->record.profile_list_1, entries);
}

}  // namespace
}  // namespace service
