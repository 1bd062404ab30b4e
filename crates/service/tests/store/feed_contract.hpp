#pragma once

// The change feed every shared store keeps, written once as a typed test
// suite: each accepted write appends one entry with its fields, a refused
// one none; an erasure withdraws every earlier entry naming the login and
// appends its own; pages read on from `next` give every entry once, in
// order; the retention drops the oldest entries and says where to resume;
// positions the store never handed out are refused.
//
// A store takes part through a type S, default-constructible, whose
// `std::unique_ptr<RecipientStore> operator()(FeedRetention retention) const`
// makes a fresh, empty store (its feed empty too) keeping at least
// `retention` of its feed. The suite expects the entries outside a bound
// dropped within 100 appends after they fell outside it. A store opts in by
// instantiating the suite:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, FeedContract, NewMemoryFeedStore);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/printers.hpp"

namespace service::feed {

// The providers' views of `login` as one merge reports them.
inline MergeInput merge_input(std::string login, std::string discord) {
  return MergeInput{
      .github = {.github_id = "gh-1",
                 .discord_username = std::move(discord),
                 .github_login = std::move(login)},
      .shopify_customer = {.shopify_customer_id = "shop-1"},
      .shopify_shipment = {.order_id = "o1"},
  };
}

inline WriteContext by(std::string actor) {
  return WriteContext{.actor = std::move(actor)};
}

// The value of `result`, or a failure of the test naming `what`.
template <typename T, typename E>
T served(std::expected<T, E> result, std::string_view what) {
  if (!result) {
    ADD_FAILURE() << what << " failed";
    throw std::runtime_error("the store did not serve the call");
  }
  return *std::move(result);
}

// A page of the feed that the test expects to read.
inline FeedPage page_of(RecipientStore& store, std::optional<FeedPosition> after,
                        std::size_t limit) {
  auto page = store.read_changes(after, limit);
  if (!page) {
    ADD_FAILURE() << "reading after " << (after ? std::to_string(*after) : "the start")
                  << " failed";
    throw std::runtime_error("the feed did not serve the read");
  }
  return *std::move(page);
}

// Every entry after `after`, read in pages of `limit`, each page from the
// last one's `next`, up to the first empty page.
inline std::vector<FeedEntry> read_all(RecipientStore& store,
                                       std::optional<FeedPosition> after = std::nullopt,
                                       std::size_t limit = feed_page_limit) {
  std::vector<FeedEntry> all;
  for (;;) {
    FeedPage page = page_of(store, after, limit);
    if (page.entries.empty()) {
      return all;
    }
    for (FeedEntry& entry : page.entries) {
      all.push_back(std::move(entry));
    }
    after = page.next;
  }
}

inline FeedPosition head_of(RecipientStore& store) {
  return served(store.feed_head(), "feed_head");
}

// The clock's time now, rounded down and up to the store's precision.
inline SaveTime time_before() {
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}
inline SaveTime time_after() {
  return std::chrono::ceil<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// What a test compares of an entry: everything but its position and time.
inline FeedEntry fields_of(FeedEntry entry) {
  entry.position = 0;
  entry.saved_at = {};
  return entry;
}

// The error of a read that the test expects to fail.
inline StoreError refusal_of(RecipientStore& store, std::optional<FeedPosition> after) {
  auto page = store.read_changes(after, 10);
  if (page) {
    ADD_FAILURE() << "reading after " << (after ? std::to_string(*after) : "the start")
                  << " gave a page of " << page->entries.size() << " entries";
    throw std::runtime_error("the read was not refused");
  }
  return page.error();
}

// Appends one link entry, for tests that only need entries.
inline void put_link_entry(RecipientStore& store, std::string id, std::string login = "octocat") {
  ASSERT_TRUE(store.put_link({.link_id = std::move(id), .recipient_key = std::move(login)}));
}

template <typename Factory>
class FeedContract : public ::testing::Test {
 protected:
  static std::unique_ptr<RecipientStore> make(FeedRetention retention = {}) {
    return Factory{}(retention);
  }
};

TYPED_TEST_SUITE_P(FeedContract);

// A table of accepted writes, one of each kind and the cases of a link's
// recipient: each appends exactly one entry, after every earlier one, with
// its kind, login, version, actor and id, at the time its version got; the
// head moves to it.
TYPED_TEST_P(FeedContract, EachAcceptedWriteAppendsOneEntryWithItsFields) {
  const std::unique_ptr<RecipientStore> owned = TestFixture::make();
  RecipientStore& store = *owned;
  const auto saved_as = [](std::int64_t version) {
    return [version](const auto& saved) { return saved && saved->version == version; };
  };
  struct Step {
    const char* name = "";
    std::function<bool(RecipientStore&)> write;  // true when the write was accepted
    FeedEntry expected;
  };
  using Kind = FeedEntryKind;
  const auto link = [](std::string login, std::string id, std::string actor) {
    return FeedEntry{.kind = Kind::Link,
                     .login = std::move(login),
                     .actor = std::move(actor),
                     .link_id = std::move(id)};
  };
  const auto item = [](std::string login, std::string id, std::string actor) {
    return FeedEntry{.kind = Kind::Item,
                     .login = std::move(login),
                     .actor = std::move(actor),
                     .item_id = std::move(id)};
  };
  const std::vector<Step> steps = {
      {"merge",
       [&](RecipientStore& s) {
         return saved_as(1)(merge_and_save(s, merge_input("octocat", "a"), by("alice")));
       },
       {.kind = Kind::Merge, .login = "octocat", .version = 1, .actor = "alice"}},
      {"override",
       [](RecipientStore& s) {
         return update_manual_overrides(s, "octocat", {.discord_username = "hand"}, 1, by("bob")) ==
                2;
       },
       {.kind = Kind::Override, .login = "octocat", .version = 2, .actor = "bob"}},
      {"revert",
       [&](RecipientStore& s) {
         return saved_as(3)(revert_recipient(s, "octocat", 1, 2, by("carol")));
       },
       {.kind = Kind::Revert, .login = "octocat", .version = 3, .actor = "carol"}},
      {"anonymous save",
       [](RecipientStore& s) {
         return s.save_recipient({.github_login = "other"}, 0, std::nullopt) == 1;
       },
       {.kind = Kind::Merge, .login = "other", .version = 1, .actor = ""}},
      {"link",
       [](RecipientStore& s) {
         return s.put_link({.link_id = "l1", .recipient_key = "octocat"}, by("dave")).has_value();
       },
       link("octocat", "l1", "dave")},
      {"link of a recipient not stored",
       [](RecipientStore& s) {
         return s.put_link({.link_id = "l2", .recipient_key = "nobody"}, by("dave")).has_value();
       },
       link("nobody", "l2", "dave")},
      {"item",
       [](RecipientStore& s) {
         return s
             .put_item({.item_id = "i1", .link_id = "l1", .label = "x", .active = true}, by("erin"))
             .has_value();
       },
       item("octocat", "i1", "erin")},
      {"inactive item, anonymous",
       [](RecipientStore& s) {
         return s.put_item({.item_id = "i2", .link_id = "l1", .active = false}).has_value();
       },
       item("octocat", "i2", "")},
      {"item of a link not stored",
       [](RecipientStore& s) {
         return s.put_item({.item_id = "i3", .link_id = "missing", .active = true}, by("erin"))
             .has_value();
       },
       item("", "i3", "erin")},
      {"item removed", [](RecipientStore& s) { return s.remove_item("i1", by("frank")) == true; },
       item("octocat", "i1", "frank")},
      {"item of a link not stored removed",
       [](RecipientStore& s) { return s.remove_item("i3", by("frank")) == true; },
       item("", "i3", "frank")},
      {"link moved to another recipient",
       [](RecipientStore& s) {
         return s.put_link({.link_id = "l1", .recipient_key = "other"}, by("gus")).has_value();
       },
       link("other", "l1", "gus")},
      {"item of the moved link removed",
       [](RecipientStore& s) { return s.remove_item("i2", by("gus")) == true; },
       item("other", "i2", "gus")},
      {"link removed", [](RecipientStore& s) { return s.remove_link("l1", by("hana")) == true; },
       link("other", "l1", "hana")},
      {"erasure",
       [](RecipientStore& s) { return s.erase_recipient("octocat", 3, by("ivan")).has_value(); },
       {.kind = Kind::Erase, .login = "octocat", .actor = "ivan"}},
      {"merge after the erasure",
       [&](RecipientStore& s) {
         return saved_as(1)(merge_and_save(s, merge_input("octocat", "b"), by("judy")));
       },
       {.kind = Kind::Merge, .login = "octocat", .version = 1, .actor = "judy"}},
  };

  EXPECT_EQ(head_of(store), 0U);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const FeedPosition head = head_of(store);
    const SaveTime before = time_before();
    ASSERT_TRUE(step.write(store));
    const SaveTime after = time_after();
    const FeedPage page = page_of(store, head, 10);
    ASSERT_EQ(page.entries.size(), 1U);
    const FeedEntry& entry = page.entries.front();
    EXPECT_EQ(fields_of(entry), step.expected);
    EXPECT_GT(entry.position, head);
    EXPECT_EQ(page.next, entry.position);
    EXPECT_EQ(head_of(store), entry.position);
    EXPECT_GE(entry.saved_at, before);
    EXPECT_LE(entry.saved_at, after);
    if (entry.version) {
      const auto kept = served(store.load_version(entry.login, entry.version), "load_version");
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(kept->saved_at, entry.saved_at);
    }
  }
}

// A table of writes the store refuses or that change nothing: none appends
// an entry, and notes stored alone are no entry either.
TYPED_TEST_P(FeedContract, RefusedWritesAppendNothing) {
  const std::unique_ptr<RecipientStore> owned = TestFixture::make();
  RecipientStore& store = *owned;
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "a")));
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "b")));
  ASSERT_TRUE(store.put_link({.link_id = "l1", .recipient_key = "octocat"}));
  const std::vector<FeedEntry> before = read_all(store);
  ASSERT_EQ(before.size(), 3U);
  const FeedPosition head = head_of(store);

  const auto conflict = [](std::int64_t expected, std::int64_t current) {
    return StoreError::version_conflict("octocat",
                                        {.expected_version = expected, .current_version = current});
  };
  const auto save = [](std::string login, std::int64_t expected, ChangeKind kind) {
    return [login = std::move(login), expected, kind](RecipientStore& s) {
      VersionChange change{.kind = kind, .actor = "x", .sources = {}, .inputs = {}};
      auto saved =
          s.save_version({.github_login = login}, expected, std::nullopt, std::move(change));
      return saved ? std::optional<StoreError>{} : std::optional<StoreError>{saved.error()};
    };
  };
  struct Case {
    const char* name = "";
    std::function<std::optional<StoreError>(RecipientStore&)> write;  // the error, absent if none
    std::optional<StoreError> error;
  };
  const std::vector<Case> cases = {
      {"stale save", save("octocat", 1, ChangeKind::Merge), conflict(1, 2)},
      {"save ahead", save("octocat", 3, ChangeKind::Merge), conflict(3, 2)},
      {"override of a recipient not stored", save("nobody", 0, ChangeKind::Override),
       std::optional<StoreError>{recipient_not_found("nobody")}},
      {"revert of a recipient not stored", save("nobody", 0, ChangeKind::Revert),
       std::optional<StoreError>{recipient_not_found("nobody")}},
      {"stale revert",
       [](RecipientStore& s) {
         auto reverted = revert_recipient(s, "octocat", 1, 1);
         return reverted ? std::optional<StoreError>{}
                         : std::optional<StoreError>{reverted.error()};
       },
       conflict(1, 2)},
      {"stale erasure",
       [](RecipientStore& s) {
         auto erased = s.erase_recipient("octocat", 1, by("x"));
         return erased ? std::optional<StoreError>{} : std::optional<StoreError>{erased.error()};
       },
       conflict(1, 2)},
      {"erasure of a recipient not stored",
       [](RecipientStore& s) {
         auto erased = s.erase_recipient("nobody", 0, by("x"));
         return erased ? std::optional<StoreError>{} : std::optional<StoreError>{erased.error()};
       },
       std::optional<StoreError>{recipient_not_found("nobody")}},
      {"removing a link not stored",
       [](RecipientStore& s) {
         return s.remove_link("l9", by("x")) == false
                    ? std::optional<StoreError>{}
                    : std::optional<StoreError>{recipient_not_found("l9")};
       },
       std::nullopt},
      {"removing an item not stored",
       [](RecipientStore& s) {
         return s.remove_item("i9", by("x")) == false
                    ? std::optional<StoreError>{}
                    : std::optional<StoreError>{recipient_not_found("i9")};
       },
       std::nullopt},
      {"notes stored alone",
       [](RecipientStore& s) {
         return s.store_conflict_notes("octocat", {{.recipient = "octocat", .message = "m"}})
                    ? std::optional<StoreError>{}
                    : std::optional<StoreError>{recipient_not_found("octocat")};
       },
       std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(test.write(store), test.error);
    EXPECT_EQ(head_of(store), head);
    EXPECT_THAT(page_of(store, head, 10).entries, ::testing::IsEmpty());
  }
  EXPECT_EQ(read_all(store), before);
}

// The erased login's earlier entries (its saves, and the link and item
// entries that name it, an earlier erasure's included) leave the feed; one
// erase entry names it. Entries of other logins and of no login stay, and
// a reader past a withdrawn entry reads on: a withdrawal is no expiry.
TYPED_TEST_P(FeedContract, ErasureWithdrawsEveryEarlierEntryOfTheLogin) {
  const std::unique_ptr<RecipientStore> owned = TestFixture::make({.entries = 1000});
  RecipientStore& store = *owned;
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "a")));
  ASSERT_TRUE(merge_and_save(store, merge_input("other", "a")));
  ASSERT_TRUE(update_manual_overrides(store, "octocat", {.discord_username = "hand"}, 1));
  ASSERT_TRUE(store.put_link({.link_id = "lo", .recipient_key = "octocat"}));
  ASSERT_TRUE(store.put_item({.item_id = "io", .link_id = "lo", .active = true}));
  ASSERT_TRUE(store.put_item({.item_id = "orphan", .link_id = "missing", .active = true}));
  ASSERT_TRUE(store.put_link({.link_id = "lx", .recipient_key = "other"}));
  ASSERT_TRUE(store.put_item({.item_id = "ix", .link_id = "lx", .active = true}));
  ASSERT_TRUE(store.put_link({.link_id = "moved", .recipient_key = "octocat"}));
  ASSERT_TRUE(store.put_link({.link_id = "moved", .recipient_key = "other"}));
  ASSERT_TRUE(store.remove_item("io"));
  const std::vector<FeedEntry> before = read_all(store);
  ASSERT_EQ(before.size(), 11U);
  const FeedPosition first = before.front().position;

  const SaveTime erased_from = time_before();
  ASSERT_TRUE(store.erase_recipient("octocat", 2, by("admin")));
  const SaveTime erased_by = time_after();

  using Named = std::tuple<FeedEntryKind, std::string, std::string>;
  const auto named = [](const std::vector<FeedEntry>& entries) {
    std::vector<Named> all;
    all.reserve(entries.size());
    for (const FeedEntry& entry : entries) {
      all.emplace_back(entry.kind, entry.login, entry.link_id.value_or(entry.item_id.value_or("")));
    }
    return all;
  };
  using Kind = FeedEntryKind;
  const std::vector<FeedEntry> after = read_all(store);
  EXPECT_EQ(named(after), (std::vector<Named>{{Kind::Merge, "other", ""},
                                              {Kind::Item, "", "orphan"},
                                              {Kind::Link, "other", "lx"},
                                              {Kind::Item, "other", "ix"},
                                              {Kind::Link, "other", "moved"},
                                              {Kind::Erase, "octocat", ""}}));
  ASSERT_FALSE(after.empty());
  const FeedEntry& erase = after.back();
  EXPECT_EQ(fields_of(erase),
            (FeedEntry{.kind = Kind::Erase, .login = "octocat", .actor = "admin"}));
  EXPECT_GE(erase.saved_at, erased_from);
  EXPECT_LE(erase.saved_at, erased_by);
  EXPECT_EQ(head_of(store), erase.position);

  // Read from before the first entry, and from a withdrawn one: no expiry.
  EXPECT_EQ(read_all(store, 0), after);
  EXPECT_EQ(read_all(store, first), after);

  // Erased again, the login keeps only its newest erase entry.
  ASSERT_TRUE(merge_and_save(store, merge_input("octocat", "c")));
  ASSERT_TRUE(store.erase_recipient("octocat", 1, by("root")));
  const std::vector<FeedEntry> again = read_all(store);
  ASSERT_EQ(again.size(), after.size());
  EXPECT_EQ(std::vector<FeedEntry>(again.begin(), again.end() - 1),
            std::vector<FeedEntry>(after.begin(), after.end() - 1));
  EXPECT_EQ(fields_of(again.back()),
            (FeedEntry{.kind = Kind::Erase, .login = "octocat", .actor = "root"}));
  EXPECT_GT(again.back().position, erase.position);
}

// Pages of every size read the same entries once, in strictly increasing
// position; a page is shorter than its limit only at the newest entry; an
// empty page's `next` is the position read after; a limit of 0 reads none
// and one above `feed_page_limit` reads as it.
TYPED_TEST_P(FeedContract, PagesReadEveryEntryOnceInOrder) {
  const std::unique_ptr<RecipientStore> owned = TestFixture::make();
  RecipientStore& store = *owned;
  for (int index = 0; index < 30; ++index) {
    if (index % 3 == 0) {
      ASSERT_TRUE(merge_and_save(store, merge_input("r" + std::to_string(index % 4), "a")));
    } else {
      put_link_entry(store, "l" + std::to_string(index));
    }
  }
  const std::vector<FeedEntry> all = page_of(store, std::nullopt, feed_page_limit).entries;
  ASSERT_EQ(all.size(), 30U);
  for (std::size_t index = 1; index < all.size(); ++index) {
    EXPECT_LT(all[index - 1].position, all[index].position);
  }
  EXPECT_EQ(page_of(store, 0, feed_page_limit).entries, all);

  for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{29},
                                  std::size_t{30}, std::size_t{31}, feed_page_limit}) {
    SCOPED_TRACE(limit);
    std::vector<FeedEntry> read;
    std::optional<FeedPosition> after;
    for (;;) {
      const FeedPage page = page_of(store, after, limit);
      const std::size_t left = all.size() - read.size();
      ASSERT_EQ(page.entries.size(), std::min(limit, left));
      if (page.entries.empty()) {
        EXPECT_EQ(page.next, after);
        break;
      }
      EXPECT_EQ(page.next, page.entries.back().position);
      read.insert(read.end(), page.entries.begin(), page.entries.end());
      after = page.next;
    }
    EXPECT_EQ(read, all);
  }

  for (const std::optional<FeedPosition> after :
       {std::optional<FeedPosition>{}, std::optional<FeedPosition>{0},
        std::optional<FeedPosition>{all[5].position},
        std::optional<FeedPosition>{all.back().position}}) {
    SCOPED_TRACE(after.value_or(9999));
    const FeedPage none = page_of(store, after, 0);
    EXPECT_THAT(none.entries, ::testing::IsEmpty());
    if (after) {
      EXPECT_EQ(none.next, *after);
    }
  }

  for (int index = 0; index < static_cast<int>(feed_page_limit); ++index) {
    put_link_entry(store, "more" + std::to_string(index));
  }
  for (const std::size_t limit :
       {feed_page_limit + 1, 5 * feed_page_limit, std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(limit);
    const FeedPage page = page_of(store, std::nullopt, limit);
    ASSERT_EQ(page.entries.size(), feed_page_limit);
    EXPECT_EQ(page.entries.front(), all.front());
    EXPECT_EQ(page_of(store, page.next, limit).entries.size(), all.size());
  }
}

// A table of retentions over 150 entries: a count bound alone drops the
// oldest, keeping at least the newest it names, and a read from a dropped
// position is refused with the position that reads the oldest entry kept; a
// count bound with a long age bound, an age bound alone, or none keeps all.
TYPED_TEST_P(FeedContract, RetentionDropsTheOldestAndSaysWhereToResume) {
  struct Case {
    const char* name = "";
    FeedRetention retention;
    bool drops = false;
  };
  const std::vector<Case> cases = {
      {"count", {.entries = 5}, true},
      {"count and a long age", {.entries = 5, .age = std::chrono::hours{1}}, false},
      {"a long age", {.age = std::chrono::hours{1}}, false},
      {"none", {}, false},
  };
  constexpr int kWritten = 150;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::unique_ptr<RecipientStore> owned = TestFixture::make(test.retention);
    RecipientStore& store = *owned;
    for (int index = 0; index < kWritten; ++index) {
      put_link_entry(store, "l" + std::to_string(index));
    }
    const std::vector<FeedEntry> kept = read_all(store);
    const FeedPosition head = head_of(store);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().position, head);
    EXPECT_THAT(page_of(store, head, 10).entries, ::testing::IsEmpty());
    if (!test.drops) {
      EXPECT_EQ(kept.size(), static_cast<std::size_t>(kWritten));
      EXPECT_EQ(read_all(store, 0), kept);
      continue;
    }
    ASSERT_GE(kept.size(), 5U);
    EXPECT_LT(kept.size(), static_cast<std::size_t>(kWritten));
    for (std::size_t back = 1; back <= 5; ++back) {
      EXPECT_EQ(kept[kept.size() - back].link_id, "l" + std::to_string(kWritten - back));
    }
    const StoreError expired = refusal_of(store, 0);
    ASSERT_EQ(expired.code(), StoreError::Code::PositionExpired) << expired;
    const FeedPosition resume = expired.resume_after().value_or(0);
    EXPECT_EQ(expired, StoreError::position_expired(0, resume));
    EXPECT_LT(resume, kept.front().position);
    EXPECT_EQ(read_all(store, resume), kept);
    if (resume > 0) {
      EXPECT_EQ(refusal_of(store, resume - 1), StoreError::position_expired(resume - 1, resume));
    }
    // From `next` the reader goes on as before.
    EXPECT_EQ(read_all(store, kept.front().position),
              std::vector<FeedEntry>(kept.begin() + 1, kept.end()));
  }
}

// An age bound keeps entries younger than it, and drops them once they are
// older, at the appends after.
TYPED_TEST_P(FeedContract, AgeRetentionDropsEntriesOnceTheyAreOlder) {
  const std::unique_ptr<RecipientStore> owned = TestFixture::make({.age = std::chrono::seconds{1}});
  RecipientStore& store = *owned;
  const auto written = std::chrono::steady_clock::now();
  for (int index = 0; index < 3; ++index) {
    put_link_entry(store, "early" + std::to_string(index));
  }
  const std::vector<FeedEntry> early = read_all(store);
  if (std::chrono::steady_clock::now() - written < std::chrono::milliseconds{900}) {
    EXPECT_EQ(early.size(), 3U);
  }
  ASSERT_FALSE(early.empty());
  std::this_thread::sleep_until(early.back().saved_at + std::chrono::milliseconds{1200});

  std::optional<StoreError> refused;
  for (int index = 0; index < 100 && !refused; ++index) {
    put_link_entry(store, "late" + std::to_string(index));
    auto page = store.read_changes(0, 10);
    if (!page) {
      refused = page.error();
    }
  }
  ASSERT_TRUE(refused.has_value()) << "the entries older than the bound were kept";
  ASSERT_EQ(refused->code(), StoreError::Code::PositionExpired) << *refused;
  ASSERT_TRUE(refused->resume_after().has_value());
  const std::vector<FeedEntry> kept = read_all(store, *refused->resume_after());
  ASSERT_FALSE(kept.empty());
  for (const FeedEntry& entry : kept) {
    EXPECT_TRUE(entry.link_id->starts_with("late")) << *entry.link_id;
  }
  EXPECT_EQ(kept, read_all(store));
}

// A position the store never handed out is refused with the newest one it
// did; the head itself reads an empty page, and so does an empty feed.
TYPED_TEST_P(FeedContract, PositionsNeverHandedOutAreAhead) {
  const std::unique_ptr<RecipientStore> owned = TestFixture::make();
  RecipientStore& store = *owned;
  EXPECT_EQ(head_of(store), 0U);
  EXPECT_EQ(page_of(store, std::nullopt, 10), (FeedPage{.entries = {}, .next = 0}));
  EXPECT_EQ(page_of(store, 0, 10), (FeedPage{.entries = {}, .next = 0}));
  EXPECT_EQ(refusal_of(store, 1), StoreError::position_ahead(1, 0));

  for (int index = 0; index < 3; ++index) {
    put_link_entry(store, "l" + std::to_string(index));
  }
  const FeedPosition head = head_of(store);
  EXPECT_EQ(page_of(store, head, 10), (FeedPage{.entries = {}, .next = head}));
  for (const FeedPosition after :
       {head + 1, head + 1000, std::numeric_limits<FeedPosition>::max()}) {
    SCOPED_TRACE(after);
    const StoreError refused = refusal_of(store, after);
    EXPECT_EQ(refused.code(), StoreError::Code::PositionAhead);
    EXPECT_EQ(refused.newest(), head);
    EXPECT_EQ(refused, StoreError::position_ahead(after, head));
  }
}

REGISTER_TYPED_TEST_SUITE_P(FeedContract, EachAcceptedWriteAppendsOneEntryWithItsFields,
                            RefusedWritesAppendNothing, ErasureWithdrawsEveryEarlierEntryOfTheLogin,
                            PagesReadEveryEntryOnceInOrder,
                            RetentionDropsTheOldestAndSaysWhereToResume,
                            AgeRetentionDropsEntriesOnceTheyAreOlder,
                            PositionsNeverHandedOutAreAhead);

}  // namespace service::feed
