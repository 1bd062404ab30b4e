#pragma once

// The change feed of a shared store on many threads at once, written once as
// a typed test suite: writers merge on overlapping logins and write links and
// items while two readers follow the feed from `next`. Each reader sees every
// accepted write exactly once and nothing else, each login's versions in
// strictly increasing order without a gap, each writer's link and item
// writes in the order it made them, and never an entry before its write can
// be read; the last entries name the versions stored.
//
// A store takes part through the factory type S of feed_contract.hpp, which
// may declare `static constexpr std::size_t kWorkDivisor` as the factories
// of store_concurrency_contract.hpp do:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, FeedConcurrency, NewMemoryFeedStore);
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "store/store_concurrency_contract.hpp"
#include "support/printers.hpp"
#include "support/threads.hpp"

namespace service::concurrency {

template <typename Factory>
class FeedConcurrency : public ::testing::Test {};
TYPED_TEST_SUITE_P(FeedConcurrency);

// What a write reported accepted, as its entry must show it.
using Written = std::tuple<FeedEntryKind, std::string, std::optional<std::int64_t>, std::string,
                           std::string>;  // kind, login, version, actor, link or item id

inline Written written_of(const FeedEntry& entry) {
  return {entry.kind, entry.login, entry.version, entry.actor,
          entry.link_id.value_or(entry.item_id.value_or(""))};
}

TYPED_TEST_P(FeedConcurrency, ReadersFollowingTheFeedSeeEveryAcceptedWriteOnceInOrder) {
  constexpr std::size_t kReaders = 2;
  constexpr std::array<const char*, 3> kLogins = {"ann", "bob", "cy"};
  const std::size_t writes = work_of<TypeParam>(150);
  const std::unique_ptr<RecipientStore> owned = TypeParam{}(FeedRetention{});
  RecipientStore& store = *owned;
  const MergeRetryPolicy policy{.give_up_after = std::chrono::seconds{30}};

  std::vector<std::vector<Written>> accepted(support::kThreads);
  std::vector<std::vector<FeedEntry>> seen(kReaders);
  std::atomic<std::size_t> writers_left{support::kThreads - kReaders};
  // One writer's merges, link and item writes, each accepted one noted.
  const auto write_all = [&](std::size_t thread, std::vector<std::string>& failed) {
    const std::string actor = "w" + std::to_string(thread);
    const std::string link = actor + "-link";
    std::string link_login;
    std::optional<std::string> item;
    for (std::size_t write = 0; write < writes; ++write) {
      const std::string login = kLogins.at((thread + write) % kLogins.size());
      const WriteContext context{.actor = actor};
      const std::string id = actor + "-" + std::to_string(write);
      switch (write % 6) {
        case 1: {
          if (!store.put_link({.link_id = link, .recipient_key = login}, context)) {
            failed.emplace_back("put_link failed");
            return;
          }
          link_login = login;
          accepted[thread].emplace_back(FeedEntryKind::Link, login, std::nullopt, actor, link);
          break;
        }
        case 3: {
          if (item) {
            const auto removed = store.remove_item(*item, context);
            if (!removed || !*removed) {
              failed.emplace_back("remove_item failed");
              return;
            }
            accepted[thread].emplace_back(FeedEntryKind::Item, link_login, std::nullopt, actor,
                                          *item);
          }
          if (!store.put_item({.item_id = id, .link_id = link, .active = true}, context)) {
            failed.emplace_back("put_item failed");
            return;
          }
          item = id;
          accepted[thread].emplace_back(FeedEntryKind::Item, link_login, std::nullopt, actor, id);
          break;
        }
        default: {
          auto saved = merge_and_save(
              store, MergeInput{.github = {.discord_username = id, .github_login = login}}, context,
              policy);
          if (!saved) {
            failed.push_back("a merge failed: " + saved.error().message());
            return;
          }
          accepted[thread].emplace_back(FeedEntryKind::Merge, login, saved->version, actor, "");
        }
      }
    }
  };
  const auto failures = support::on_threads(
      support::kThreads, [&](std::size_t thread, std::vector<std::string>& failed) {
        if (thread < kReaders) {
          // Small pages for one reader, large ones for the other.
          const std::size_t limit = thread == 0 ? 3 : feed_page_limit;
          std::optional<FeedPosition> after;
          for (;;) {
            const bool done = writers_left.load() == 0;
            auto page = store.read_changes(after, limit);
            if (!page) {
              failed.emplace_back("a read of the feed failed");
              return;
            }
            // The newest save of the page is readable by now.
            for (const FeedEntry& entry : std::views::reverse(page->entries)) {
              if (entry.version) {
                const auto loaded = store.load_recipient(entry.login);
                if (!loaded || !*loaded || (**loaded).record.version < *entry.version) {
                  failed.push_back("the entry of " + entry.login + " version " +
                                   std::to_string(*entry.version) + " came before its save");
                }
                break;
              }
            }
            for (FeedEntry& entry : page->entries) {
              seen[thread].push_back(std::move(entry));
            }
            after = page->next;
            if (page->entries.empty()) {
              if (done) {
                return;
              }
              std::this_thread::yield();
            }
          }
        }
        // Counted off when the writer ends, failed or not, so that the readers stop.
        write_all(thread, failed);
        writers_left.fetch_sub(1);
      });
  ASSERT_THAT(failures, ::testing::IsEmpty());

  std::map<Written, std::size_t> expected;
  for (const std::vector<Written>& of_thread : accepted) {
    for (const Written& each : of_thread) {
      ++expected[each];
    }
  }
  for (std::size_t reader = 0; reader < kReaders; ++reader) {
    SCOPED_TRACE(reader);
    const std::vector<FeedEntry>& entries = seen[reader];
    std::map<Written, std::size_t> got;
    std::map<std::string, std::int64_t> last_version;
    std::map<std::string, std::vector<Written>> by_actor;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      const FeedEntry& entry = entries[index];
      if (index > 0) {
        ASSERT_LT(entries[index - 1].position, entry.position);
      }
      ++got[written_of(entry)];
      by_actor[entry.actor].push_back(written_of(entry));
      if (entry.version) {
        const std::int64_t previous = last_version[entry.login];
        EXPECT_EQ(*entry.version, previous + 1) << entry.login << " at " << entry.position;
        last_version[entry.login] = *entry.version;
      }
    }
    EXPECT_EQ(got, expected);
    for (std::size_t thread = kReaders; thread < support::kThreads; ++thread) {
      const std::string actor = "w" + std::to_string(thread);
      EXPECT_EQ(by_actor[actor], accepted[thread]) << actor;
    }
    for (const char* login : kLogins) {
      const auto loaded = store.load_recipient(login);
      ASSERT_TRUE(loaded && *loaded);
      EXPECT_EQ(last_version[login], (**loaded).record.version) << login;
    }
  }
  EXPECT_EQ(seen[0], seen[1]);
}

REGISTER_TYPED_TEST_SUITE_P(FeedConcurrency,
                            ReadersFollowingTheFeedSeeEveryAcceptedWriteOnceInOrder);

}  // namespace service::concurrency
