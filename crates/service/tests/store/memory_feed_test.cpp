// The change feed of the in-memory store: the suite every shared store runs
// (feed_contract.hpp), and what only this store promises: positions dense
// from 1, a feed that starts empty over a repository taken over, and the
// retention and withdrawals checked against a plain model of the feed.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "store/feed_contract.hpp"
#include "support/printers.hpp"

namespace service::feed {
namespace {

struct NewMemoryFeedStore {
  std::unique_ptr<RecipientStore> operator()(FeedRetention retention) const {
    return std::make_unique<MemoryRecipientStore>(MemoryStoreOptions{.feed_retention = retention});
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, FeedContract, NewMemoryFeedStore);

namespace {

std::vector<FeedPosition> positions_of(const std::vector<FeedEntry>& entries) {
  std::vector<FeedPosition> positions;
  positions.reserve(entries.size());
  for (const FeedEntry& entry : entries) {
    positions.push_back(entry.position);
  }
  return positions;
}

// Each write takes the next position from 1; a withdrawal leaves its
// positions unused, and they are never handed out again.
TEST(MemoryFeed, PositionsAreDenseFromOne) {
  MemoryRecipientStore store;
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "a")));
  ASSERT_TRUE(store.put_link({.link_id = "l1", .recipient_key = "other"}));
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "b")));
  EXPECT_EQ(positions_of(read_all(store)), (std::vector<FeedPosition>{1, 2, 3}));
  ASSERT_TRUE(store.erase_recipient("octocat", 2));
  ASSERT_TRUE(store.put_link({.link_id = "l2", .recipient_key = "octocat"}));
  EXPECT_EQ(positions_of(read_all(store)), (std::vector<FeedPosition>{2, 4, 5}));
  EXPECT_EQ(store.feed_head(), 5U);
}

// A store over a repository it took over starts with an empty feed; the
// entries of writes to what it took over name the recipients stored.
TEST(MemoryFeed, TakenOverContentsStartAnEmptyFeed) {
  RecipientRepository contents;
  ASSERT_TRUE(contents.save_recipient({.github_login = "octocat"}, 0));
  contents.put_link({.link_id = "l1", .recipient_key = "octocat"});
  contents.put_item({.item_id = "i1", .link_id = "l1", .active = false});
  MemoryRecipientStore store(std::move(contents));
  EXPECT_EQ(store.feed_head(), 0U);
  EXPECT_EQ(read_all(store), std::vector<FeedEntry>{});
  ASSERT_EQ(store.remove_item("i1", by("x")), true);
  ASSERT_EQ(store.remove_link("l1", by("y")), true);
  ASSERT_TRUE(store.erase_recipient("octocat", 1, by("z")));
  const std::vector<FeedEntry> read = read_all(store);
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(fields_of(read[0]),
            (FeedEntry{.kind = FeedEntryKind::Erase, .login = "octocat", .actor = "z"}));
}

// The feed as a plain list: every entry ever appended, each marked when it
// was withdrawn or dropped, dropping the oldest kept while more are kept
// than the bound.
class FeedModel {
 public:
  explicit FeedModel(std::size_t bound) : bound_(bound) {}

  void append(FeedEntryKind kind, std::string login) {
    entries_.push_back(
        {.entry = {.position = entries_.size() + 1, .kind = kind, .login = std::move(login)},
         .kept = true});
    ++kept_;
    for (Entry& oldest : entries_) {
      if (kept_ <= bound_) {
        break;
      }
      if (oldest.kept) {
        oldest.kept = false;
        --kept_;
        dropped_through_ = oldest.entry.position;
      }
    }
  }
  void withdraw(const std::string& login) {
    for (Entry& each : entries_) {
      if (each.kept && each.entry.login == login) {
        each.kept = false;
        --kept_;
      }
    }
  }
  // The kinds, logins and positions a read after `after` gives, or the error.
  [[nodiscard]] std::variant<std::vector<FeedEntry>, StoreError> read(FeedPosition after,
                                                                      std::size_t limit) const {
    if (after > entries_.size()) {
      return StoreError::position_ahead(after, entries_.size());
    }
    if (after < dropped_through_) {
      return StoreError::position_expired(after, dropped_through_);
    }
    std::vector<FeedEntry> read;
    for (const Entry& each : entries_) {
      if (each.kept && each.entry.position > after && read.size() < limit) {
        read.push_back(each.entry);
      }
    }
    return read;
  }
  [[nodiscard]] FeedPosition newest() const { return entries_.size(); }

 private:
  struct Entry {
    FeedEntry entry;
    bool kept = false;
  };
  std::size_t bound_;
  std::vector<Entry> entries_;
  std::size_t kept_ = 0;
  FeedPosition dropped_through_ = 0;
};

// Random saves, link writes and erasures over a few logins, under a table
// of count bounds: after every write, reads from random positions give what
// the model gives (entries by position, kind and login; the refusals with
// their positions). Enough writes that the store compacts its slots and its
// per-login lists many times over.
TEST(MemoryFeed, RetentionAndWithdrawalsMatchAPlainModel) {
  for (const std::size_t bound :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{90}}) {
    SCOPED_TRACE(bound);
    MemoryRecipientStore store(MemoryStoreOptions{.feed_retention = {.entries = bound}});
    FeedModel model(bound == 0 ? std::numeric_limits<std::size_t>::max() : bound);
    std::mt19937 random(static_cast<std::uint32_t>(bound) + 11U);
    std::map<std::string, std::int64_t> versions;
    for (int write = 0; write < 3000; ++write) {
      const std::string login = "r" + std::to_string(random() % 5);
      const unsigned choice = random() % 16;
      if (choice == 0 && versions.contains(login)) {
        ASSERT_TRUE(store.erase_recipient(login, versions[login]));
        versions.erase(login);
        model.withdraw(login);
        model.append(FeedEntryKind::Erase, login);
      } else if (choice < 6) {
        ASSERT_TRUE(
            store.put_link({.link_id = "l" + std::to_string(write), .recipient_key = login}));
        model.append(FeedEntryKind::Link, login);
      } else {
        const auto saved =
            store.save_recipient({.github_login = login}, versions[login], std::nullopt);
        ASSERT_TRUE(saved.has_value());
        versions[login] = *saved;
        model.append(FeedEntryKind::Merge, login);
      }
      for (int read = 0; read < 2; ++read) {
        const FeedPosition after = random() % (model.newest() + 3);
        const std::size_t limit = random() % 12;
        const auto expected = model.read(after, limit);
        const auto page = store.read_changes(after, limit);
        if (const auto* error = std::get_if<StoreError>(&expected)) {
          ASSERT_FALSE(page.has_value()) << "after " << after;
          ASSERT_EQ(page.error(), *error) << "after " << after;
          continue;
        }
        ASSERT_TRUE(page.has_value()) << "after " << after;
        const auto& entries = std::get<std::vector<FeedEntry>>(expected);
        ASSERT_EQ(page->entries.size(), entries.size()) << "after " << after;
        for (std::size_t index = 0; index < entries.size(); ++index) {
          ASSERT_EQ(page->entries[index].position, entries[index].position);
          ASSERT_EQ(page->entries[index].kind, entries[index].kind);
          ASSERT_EQ(page->entries[index].login, entries[index].login);
        }
      }
    }
  }
}

}  // namespace
}  // namespace service::feed
