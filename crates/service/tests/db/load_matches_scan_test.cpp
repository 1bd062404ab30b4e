// A long random run of every writer of the store, checking after each step
// that a load returns what the reference store's load, a scan of every link
// and every item, gives.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "service/db/repository.hpp"
#include "support/printers.hpp"
#include "support/reference_store.hpp"

namespace service {
namespace {

// A load, its links and items in id order, as the reference store gives them.
StoredRecipient in_id_order(StoredRecipient loaded) {
  std::ranges::sort(loaded.links, {}, &RecipientLink::link_id);
  std::ranges::sort(loaded.items, {}, &LinkedItem::item_id);
  return loaded;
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

void expect_load_matches_scan(const RecipientRepository& repository,
                              const support::ReferenceStore& model, const std::string& key,
                              std::size_t step) {
  SCOPED_TRACE("key \"" + key + "\" after step " + std::to_string(step));
  std::optional<StoredRecipient> loaded = repository.load_recipient(key);
  const std::optional<StoredRecipient> expected = model.load_recipient(key);
  ASSERT_EQ(loaded.has_value(), expected.has_value());
  if (loaded) {
    // The copies hold what the latest writer put, field for field.
    EXPECT_EQ(in_id_order(*std::move(loaded)), *expected);
  }
}

TEST(StoreLoad, MatchesTheScanOfEveryLinkAndItemThroughRandomWrites) {
  RandomRun run(20240611);
  support::ReferenceStore model;
  RecipientRepository repository;
  constexpr std::size_t kSteps = 6000;
  for (std::size_t step = 0; step < kSteps; ++step) {
    switch (run.pick(10)) {
      case 0:
      case 1:
      case 2: {
        RecipientLink link = run.link();
        model.put_link(link);
        repository.put_link(std::move(link));
        break;
      }
      case 3:
      case 4:
      case 5: {
        LinkedItem item = run.item();
        model.put_item(item);
        repository.put_item(std::move(item));
        break;
      }
      case 6: {
        const std::string id = run.link_id();
        ASSERT_EQ(repository.remove_link(id), model.remove_link(id)) << id;
        break;
      }
      case 7: {
        const std::string id = run.item_id();
        ASSERT_EQ(repository.remove_item(id), model.remove_item(id)) << id;
        break;
      }
      default: {
        const std::string key = run.recipient_key();
        const std::int64_t current = model.version_of(key);
        const auto saved = repository.save_recipient(MergedRecipient{.github_login = key}, current);
        ASSERT_TRUE(saved.has_value()) << key;
        ASSERT_EQ(model.save_recipient(MergedRecipient{.github_login = key}, current), saved);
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
