// A long random run of every writer of the store, checking after each step
// that a load returns what the plain definition of a load gives: a scan of
// every link and every item the store holds.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "service/db/repository.hpp"

namespace service {
namespace {

// What the store holds, kept the plain way.
struct Model {
  std::unordered_map<std::string, RecipientLink> links;
  std::unordered_map<std::string, LinkedItem> items;
  std::unordered_map<std::string, std::int64_t> versions;
};

// The load by definition: every link whose recipient_key is the key, and
// every active item whose link_id is the link_id of at least one of them,
// each item once.
StoredRecipient scan(const Model& model, const std::string& key) {
  StoredRecipient loaded;
  std::vector<std::string> link_ids;
  for (const auto& [id, link] : model.links) {
    if (link.recipient_key == key) {
      loaded.links.push_back(link);
      link_ids.push_back(link.link_id);
    }
  }
  for (const auto& [id, item] : model.items) {
    if (item.active && std::ranges::find(link_ids, item.link_id) != link_ids.end()) {
      loaded.items.push_back(item);
    }
  }
  return loaded;
}

template <typename Record, typename Id>
std::vector<std::string> sorted_ids(const std::vector<Record>& records, Id id) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const Record& record : records) {
    ids.push_back(record.*id);
  }
  std::ranges::sort(ids);
  return ids;
}

class RandomRun {
 public:
  explicit RandomRun(std::uint64_t seed) : random_(seed) {}

  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }
  bool chance(unsigned percent) { return pick(100) < percent; }

  // Small pools, so that ids collide and records move between owners often.
  std::string recipient_key() { return kKeys.at(pick(kKeys.size())); }
  std::string link_id() { return "link-" + std::to_string(pick(40)); }
  std::string item_id() { return "item-" + std::to_string(pick(120)); }
  // Mostly ids that links use, some that no link ever has.
  std::string item_link_id() {
    return chance(10) ? "orphan-" + std::to_string(pick(5)) : link_id();
  }
  std::optional<std::string> maybe_text() {
    if (chance(40)) {
      return std::nullopt;
    }
    return std::string(pick(40), static_cast<char>('a' + pick(26)));
  }

  RecipientLink link() {
    return RecipientLink{
        .link_id = link_id(),
        .recipient_key = recipient_key(),
        .labels = {std::string(pick(20), 'l')},
        .preferred_value = maybe_text(),
        .extra_value = maybe_text(),
        .stamp = static_cast<std::int64_t>(pick(1000)),
    };
  }
  LinkedItem item() {
    return LinkedItem{
        .item_id = item_id(),
        .link_id = item_link_id(),
        .label = std::string(pick(30), 'x'),
        .detail = maybe_text(),
        .extra_value = maybe_text(),
        .stamp = static_cast<std::int64_t>(pick(1000)),
        .active = chance(70),
    };
  }

  // Keys that differ only in case or length name different recipients; the
  // long one is beyond any small-string buffer.
  static constexpr auto kKeys = std::to_array<const char*>(
      {"octocat", "Octocat", "hubot", "", "a-login-long-enough-to-need-the-heap", "mona"});

 private:
  std::mt19937_64 random_;
};

void expect_load_matches_scan(const RecipientRepository& repository, const Model& model,
                              const std::string& key, std::size_t step) {
  SCOPED_TRACE("key \"" + key + "\" after step " + std::to_string(step));
  const std::optional<StoredRecipient> loaded = repository.load_recipient(key);
  ASSERT_EQ(loaded.has_value(), model.versions.contains(key));
  if (!loaded) {
    return;
  }
  const StoredRecipient expected = scan(model, key);
  EXPECT_EQ(loaded->record.version, model.versions.at(key));
  EXPECT_EQ(sorted_ids(loaded->links, &RecipientLink::link_id),
            sorted_ids(expected.links, &RecipientLink::link_id));
  EXPECT_EQ(sorted_ids(loaded->items, &LinkedItem::item_id),
            sorted_ids(expected.items, &LinkedItem::item_id));
  // The copies hold what the latest writer put, field for field.
  for (const RecipientLink& link : loaded->links) {
    EXPECT_EQ(link, model.links.at(link.link_id));
  }
  for (const LinkedItem& item : loaded->items) {
    EXPECT_EQ(item, model.items.at(item.item_id));
  }
}

TEST(StoreLoad, MatchesTheScanOfEveryLinkAndItemThroughRandomWrites) {
  RandomRun run(20240611);
  Model model;
  RecipientRepository repository;
  constexpr std::size_t kSteps = 6000;
  for (std::size_t step = 0; step < kSteps; ++step) {
    switch (run.pick(10)) {
      case 0:
      case 1:
      case 2: {
        RecipientLink link = run.link();
        model.links.insert_or_assign(link.link_id, link);
        repository.put_link(std::move(link));
        break;
      }
      case 3:
      case 4:
      case 5: {
        LinkedItem item = run.item();
        model.items.insert_or_assign(item.item_id, item);
        repository.put_item(std::move(item));
        break;
      }
      case 6: {
        const std::string id = run.link_id();
        ASSERT_EQ(repository.remove_link(id), model.links.erase(id) == 1) << id;
        break;
      }
      case 7: {
        const std::string id = run.item_id();
        ASSERT_EQ(repository.remove_item(id), model.items.erase(id) == 1) << id;
        break;
      }
      default: {
        const std::string key = run.recipient_key();
        const std::int64_t current = model.versions.contains(key) ? model.versions[key] : 0;
        const auto saved = repository.save_recipient(MergedRecipient{.github_login = key}, current);
        ASSERT_TRUE(saved.has_value()) << key;
        model.versions[key] = *saved;
        break;
      }
    }
    // Now and then the run goes on in a copy of the store, whose indexes
    // must point into its own entries, not into the store it came from.
    if (step % 1000 == 999) {
      RecipientRepository copy = repository;
      repository = RecipientRepository();
      if (step % 2000 == 999) {
        repository = copy;
      } else {
        repository = std::move(copy);
      }
    }
    for (const char* key : RandomRun::kKeys) {
      expect_load_matches_scan(repository, model, key, step);
    }
    if (HasFatalFailure() || HasFailure()) {
      return;
    }
  }
}

}  // namespace
}  // namespace service
