// Merges on many threads at once: they share nothing, so each gets the
// result it would get alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/threads.hpp"

namespace service {
namespace {

using support::kThreads;
using support::on_threads;
using ::testing::IsEmpty;

// The 8 threads run 200 merges each, 1600 in all, with no lock around merge_recipient. Every merge
// gets its own input, and the expected result follows from the thread index and `i` alone, so no
// thread needs to know what another did.
TEST(ConcurrentMerges, EachThreadGetsItsOwnCorrectResult) {
  constexpr std::size_t kMerges = 200;
  const auto failures =
      on_threads(kThreads, [](std::size_t thread, std::vector<std::string>& noted) {
        for (std::size_t i = 0; i < kMerges; ++i) {
          // The login is unique to one merge, such as "user-3-17" for thread 3 and i = 17, and the
          // ids derive from it. A value that strayed in from another merge would therefore fail
          // the comparison.
          const std::string login = "user-" + std::to_string(thread) + "-" + std::to_string(i);
          // Periods of 2 and 3 bring all four pairs of the two flags within six merges.
          const bool overridden = i % 2 == 0;
          const bool incomplete = i % 3 == 0;
          MergeResult result = merge_recipient(MergeInput{
              .github = {.github_id = login + "-id",
                         .discord_username = "provider",
                         .github_login = login},
              .shopify_customer = {.shopify_customer_id = login + "-shop",
                                   .missing_fields = incomplete ? std::vector<std::string>{"x"}
                                                                : std::vector<std::string>{}},
              .existing =
                  MergedRecipient{
                      .github_login = login,
                      .discord_username = "stored",
                      .manual_overrides = {.discord_username =
                                               overridden ? std::optional<std::string>(login)
                                                          : std::nullopt},
                      .version = static_cast<std::int64_t>(i)},
          });
          const MergedRecipient& record = result.record;
          // "provider" and "stored" differ in every merge, so the discrepancy is detected even for
          // a complete link such as i = 1. That difference gives one note; an even `i` adds the
          // note for the preserved override.
          const bool right =
              record.github_login == login && record.github_id == login + "-id" &&
              record.shopify_customer_id == login + "-shop" &&
              record.discord_username == (overridden ? login : "provider") &&
              record.version == static_cast<std::int64_t>(i) && record.discrepancy.detected &&
              result.conflict_notes.size() == (overridden ? 2U : 1U) &&
              std::ranges::all_of(result.conflict_notes, [&](const ConflictNote& note) {
                return note.recipient == login;
              });
          if (!right) {
            noted.push_back("wrong merge for " + login);
          }
        }
      });
  EXPECT_THAT(failures, IsEmpty());
}

}  // namespace
}  // namespace service
