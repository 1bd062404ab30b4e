// Writers on many pooled connections (merges racing on a few logins, link
// writes, and erasures of logins of their own) while readers follow the
// change feed page by page: each reader reads every accepted write exactly
// once, in strictly increasing position, each login's versions in order
// with no gap, an erased login's entries before its erase entry, and
// nothing that was not written. Sequencer passes of several readers, and
// erasures deleting entries meanwhile, never deadlock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/postgres/store.hpp"
#include "service/store/store_operations.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;

constexpr int kWriters = 6;
constexpr int kRounds = 60;
constexpr int kShared = 4;     // logins every writer merges into
constexpr int kErasures = 12;  // logins merged twice, then erased
constexpr int kReaders = 2;

MergeInput input_of(std::string login, std::string discord) {
  return MergeInput{.github = {.github_id = "gh",
                               .discord_username = std::move(discord),
                               .github_login = std::move(login)},
                    .shopify_customer = {},
                    .shopify_shipment = {}};
}

// What the writers had accepted.
struct Accepted {
  std::mutex lock;
  std::map<std::string, std::int64_t> newest;  // per shared login: its newest version
  std::vector<std::string> links;              // every link written
};

// The checks of one reader's log.
void check_log(const std::vector<FeedEntry>& log, Accepted& accepted) {
  for (std::size_t index = 1; index < log.size(); ++index) {
    ASSERT_LT(log[index - 1].position, log[index].position) << "at " << index;
  }
  std::map<std::string, std::vector<std::int64_t>> versions;
  std::map<std::string, std::vector<FeedEntryKind>> erased;
  std::vector<std::string> links;
  for (const FeedEntry& entry : log) {
    if (entry.kind == FeedEntryKind::Link) {
      links.push_back(*entry.link_id);
    } else if (entry.login.starts_with("erased-")) {
      erased[entry.login].push_back(entry.kind);
      if (entry.kind == FeedEntryKind::Merge) {
        EXPECT_EQ(entry.version, static_cast<std::int64_t>(erased[entry.login].size()));
      }
    } else {
      ASSERT_EQ(entry.kind, FeedEntryKind::Merge) << entry.login;
      versions[entry.login].push_back(*entry.version);
    }
  }
  ASSERT_EQ(versions.size(), static_cast<std::size_t>(kShared));
  for (const auto& [login, seen] : versions) {
    std::vector<std::int64_t> expected(static_cast<std::size_t>(accepted.newest.at(login)));
    for (std::size_t index = 0; index < expected.size(); ++index) {
      expected[index] = static_cast<std::int64_t>(index) + 1;
    }
    EXPECT_EQ(seen, expected) << login;
  }
  std::ranges::sort(links);
  std::ranges::sort(accepted.links);
  EXPECT_EQ(links, accepted.links);
  // Each erased login: what was read of its merges before they were
  // withdrawn, in order, then its erase entry, once.
  ASSERT_EQ(erased.size(), static_cast<std::size_t>(kErasures));
  for (const auto& [login, kinds] : erased) {
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), FeedEntryKind::Erase) << login;
    EXPECT_LE(kinds.size(), 3U) << login;
    EXPECT_EQ(std::ranges::count(kinds, FeedEntryKind::Erase), 1) << login;
  }
}

TEST(PostgresFeedConcurrency, ReadersFollowingTheFeedReadEveryAcceptedWriteOnceInOrder) {
  pg_test::TestSchema schema{"feed_concurrency"};
  PostgresOptions options = schema.options();
  options.statement_timeout = std::chrono::seconds{30};
  options.lease_timeout = std::chrono::seconds{30};
  auto store = expect_ok(PostgresStore::open(std::move(options), kWriters + kReaders + 2), "open");
  const MergeRetryPolicy patient{.give_up_after = std::chrono::seconds{60}};

  Accepted accepted;
  std::atomic<bool> written{false};
  std::vector<std::vector<FeedEntry>> logs(kReaders);
  {
    std::vector<std::jthread> readers;
    readers.reserve(kReaders);
    for (int reader = 0; reader < kReaders; ++reader) {
      readers.emplace_back([&, reader] {
        std::vector<FeedEntry>& log = logs[static_cast<std::size_t>(reader)];
        std::optional<FeedPosition> after;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{120};
        while (std::chrono::steady_clock::now() < deadline) {
          // Seen before the read: an empty page read after every write
          // ended is the end of the feed.
          const bool all_written = written.load();
          auto page = store->read_changes(after, 7 + (static_cast<std::size_t>(reader) * 40));
          if (!page) {
            ADD_FAILURE() << "read_changes failed";
            return;
          }
          if (page->entries.empty()) {
            if (all_written) {
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
          }
          log.insert(log.end(), page->entries.begin(), page->entries.end());
          after = page->next;
        }
        ADD_FAILURE() << "the reader did not reach the end of the feed in time";
      });
    }
    {
      std::vector<std::jthread> writers;
      writers.reserve(kWriters + 1);
      for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&, writer] {
          for (int round = 0; round < kRounds; ++round) {
            const std::string login = "shared-" + std::to_string((writer + round) % kShared);
            auto merged = merge_and_save(
                *store, input_of(login, std::to_string(writer) + ":" + std::to_string(round)),
                patient);
            if (!merged) {
              ADD_FAILURE() << "merge: " << merged.error();
              return;
            }
            const std::scoped_lock hold(accepted.lock);
            std::int64_t& newest = accepted.newest[login];
            newest = std::max(newest, merged->version);
            if (round % 5 == 0) {
              const std::string link =
                  "link-" + std::to_string(writer) + "-" + std::to_string(round);
              if (store->put_link({.link_id = link, .recipient_key = login})) {
                accepted.links.push_back(link);
              } else {
                ADD_FAILURE() << "put_link failed";
              }
            }
          }
        });
      }
      writers.emplace_back([&] {
        for (int index = 0; index < kErasures; ++index) {
          const std::string login = "erased-" + std::to_string(index);
          for (const char* discord : {"a", "b"}) {
            if (!merge_and_save(*store, input_of(login, discord), patient)) {
              ADD_FAILURE() << "merge of " << login << " failed";
              return;
            }
          }
          if (!store->erase_recipient(login, 2)) {
            ADD_FAILURE() << "erasure of " << login << " failed";
            return;
          }
        }
      });
    }
    written.store(true);
  }
  for (const auto& log : logs) {
    SCOPED_TRACE(&log - logs.data());
    check_log(log, accepted);
  }
  // Read afresh, the feed holds the erase entries of the erased logins and
  // nothing else of them.
  std::vector<FeedEntry> all;
  for (std::optional<FeedPosition> after;;) {
    auto page = store->read_changes(after, feed_page_limit);
    ASSERT_TRUE(page.has_value());
    if (page->entries.empty()) {
      break;
    }
    all.insert(all.end(), page->entries.begin(), page->entries.end());
    after = page->next;
  }
  EXPECT_EQ(std::ranges::count_if(all,
                                  [](const FeedEntry& entry) {
                                    return entry.login.starts_with("erased-") &&
                                           entry.kind != FeedEntryKind::Erase;
                                  }),
            0);
  EXPECT_EQ(std::ranges::count(all, FeedEntryKind::Erase, &FeedEntry::kind), kErasures);
}

}  // namespace
}  // namespace service
