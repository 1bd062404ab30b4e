#pragma once

// The history of a shared store on many threads at once, written once as a
// typed test suite: reverts racing with merges lose no update (every write
// reported as saved is in the history with its kind and actor, versions
// dense), and a listing paged while versions arrive never skips or repeats.
//
// A store takes part through the factory type S of
// store_concurrency_contract.hpp (`kWorkDivisor` included):
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, HistoryConcurrency, NewMemoryStore);
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
class HistoryConcurrency : public ::testing::Test {
 protected:
  HistoryConcurrency() : store_(Factory{}()) {}
  RecipientStore& store() { return *store_; }

 private:
  std::unique_ptr<RecipientStore> store_;
};

TYPED_TEST_SUITE_P(HistoryConcurrency);

// Half the threads merge, half revert to version 1 quoting the version they
// loaded; each reports the versions it saved. Every reported version is in
// the history with that thread's kind and actor, and the history holds
// nothing else.
TYPED_TEST_P(HistoryConcurrency, RevertsRacingWithMergesLoseNoUpdate) {
  RecipientStore& store = this->store();
  ASSERT_TRUE(merge_and_save(store, input_of("first")));
  const std::size_t writes = work_of<TypeParam>(200);
  // Long enough that no merge gives up however the threads are scheduled: a
  // merge losing to the reverts for the default 2 s is no fault.
  const MergeRetryPolicy policy{.give_up_after = std::chrono::seconds{30}};
  std::mutex reported_lock;
  std::map<std::int64_t, std::pair<ChangeKind, std::string>> reported;
  const auto failures =
      on_threads(kThreads, [&](std::size_t thread, std::vector<std::string>& failed) {
        const std::string actor = "writer-" + std::to_string(thread);
        const bool reverts = thread % 2 == 1;
        for (std::size_t write = 0; write < writes; ++write) {
          std::optional<std::int64_t> saved;
          if (reverts) {
            auto loaded = store.load_recipient("octocat");
            if (!loaded || !*loaded) {
              failed.emplace_back("load failed");
              return;
            }
            auto done = revert_recipient(store, "octocat", 1, (**loaded).record.version,
                                         WriteContext{.actor = actor});
            if (done) {
              saved = done->version;
            } else if (done.error().code() != StoreError::Code::VersionConflict) {
              failed.emplace_back("a revert failed otherwise than by losing the race");
              return;
            }
          } else {
            auto done = merge_and_save(store, input_of(actor + "/" + std::to_string(write)),
                                       WriteContext{.actor = actor}, policy);
            if (!done) {
              failed.emplace_back("merge failed: " + done.error().message());
              return;
            }
            saved = done->version;
          }
          if (saved) {
            const std::scoped_lock lock(reported_lock);
            if (!reported
                     .emplace(*saved,
                              std::pair{reverts ? ChangeKind::Revert : ChangeKind::Merge, actor})
                     .second) {
              failed.emplace_back("version " + std::to_string(*saved) + " reported twice");
            }
          }
        }
      });
  EXPECT_THAT(failures, ::testing::IsEmpty());

  std::vector<std::int64_t> listed;
  std::optional<std::string> token;
  for (bool more = true; more;) {
    auto page = list_recipient_versions(store, "octocat", 50, token);
    ASSERT_TRUE(page.has_value());
    for (const VersionSummary& summary : page->versions) {
      listed.push_back(summary.version);
      if (summary.version == 1) {
        continue;
      }
      const auto found = reported.find(summary.version);
      ASSERT_NE(found, reported.end()) << "version " << summary.version << " nobody saved";
      EXPECT_EQ(summary.kind, found->second.first) << summary.version;
      EXPECT_EQ(summary.actor, found->second.second) << summary.version;
    }
    token = std::move(page->next_page_token);
    more = token.has_value();
  }
  ASSERT_EQ(listed.size(), reported.size() + 1);
  for (std::size_t index = 0; index < listed.size(); ++index) {
    EXPECT_EQ(listed[index], static_cast<std::int64_t>(listed.size() - index));
  }
}

// One thread merges while the others page through the history, each from
// the newest version it sees down to version 1: every walk is dense.
TYPED_TEST_P(HistoryConcurrency, PagingWhileVersionsArriveNeverSkipsOrRepeats) {
  RecipientStore& store = this->store();
  ASSERT_TRUE(merge_and_save(store, input_of("first")));
  const std::size_t merges = work_of<TypeParam>(300);
  std::atomic<bool> writing{true};
  const auto failures =
      on_threads(kThreads, [&](std::size_t thread, std::vector<std::string>& failed) {
        if (thread == 0) {
          for (std::size_t merge = 0; merge < merges; ++merge) {
            if (!merge_and_save(store, input_of("m" + std::to_string(merge)))) {
              failed.emplace_back("merge failed");
            }
          }
          writing = false;
          return;
        }
        for (bool again = true; again; again = writing) {
          std::vector<std::int64_t> walk;
          std::optional<std::string> token;
          for (bool more = true; more;) {
            auto page = list_recipient_versions(store, "octocat", 1 + thread, token);
            if (!page) {
              failed.emplace_back("listing failed");
              return;
            }
            for (const VersionSummary& summary : page->versions) {
              walk.push_back(summary.version);
            }
            token = std::move(page->next_page_token);
            more = token.has_value();
          }
          for (std::size_t index = 0; index < walk.size(); ++index) {
            if (walk[index] != static_cast<std::int64_t>(walk.size() - index)) {
              failed.emplace_back("a walk skipped or repeated a version");
              return;
            }
          }
        }
      });
  EXPECT_THAT(failures, ::testing::IsEmpty());
}

REGISTER_TYPED_TEST_SUITE_P(HistoryConcurrency, RevertsRacingWithMergesLoseNoUpdate,
                            PagingWhileVersionsArriveNeverSkipsOrRepeats);

}  // namespace service::concurrency
