#pragma once

// What every shared store keeps on many threads at once, written once as a
// typed test suite: merges racing on one login keep, for each version, the
// notes of the merge that made it; readers never see a recipient's notes
// missing or mixed while writers replace them, nor notes older than a record
// read before them; writes that lose to an erasure answer as if they came
// right after it.
//
// A store takes part through a type S, default-constructible, whose
// `std::unique_ptr<RecipientStore> operator()()` makes a fresh, empty store
// that kThreads threads may call at once. S may declare
// `static constexpr std::size_t kWorkDivisor` to run each test with that
// many times fewer operations (a store whose every call is a round trip).
// Each store's test program instantiates the suite:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, SharedStoreConcurrency, NewMemoryStore);
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/printers.hpp"
#include "support/threads.hpp"

namespace service::concurrency {

using support::kThreads;
using support::on_threads;

// `count` operations, or fewer for a store that says so.
template <typename Subject>
constexpr std::size_t work_of(std::size_t count) {
  if constexpr (requires { Subject::kWorkDivisor; }) {
    return std::max<std::size_t>(count / Subject::kWorkDivisor, 1);
  } else {
    return count;
  }
}

// The providers' views of "octocat" as one merge reports them: a Discord
// user name and a profile text of its own.
inline MergeInput input_of(const std::string& name) {
  return MergeInput{
      .github = {.github_id = "gh-1",
                 .discord_username = name,
                 .profile_text_1 = name,
                 .github_login = "octocat"},
      .shopify_customer = {.shopify_customer_id = "shop-1"},
      .shopify_shipment = {.order_id = "o1"},
  };
}

template <typename Subject>
class SharedStoreConcurrency : public ::testing::Test {};
TYPED_TEST_SUITE_P(SharedStoreConcurrency);

// What one accepted merge reported: the name it merged, what it saved.
struct Accepted {
  std::string name;
  SavedMerge saved;
};

TYPED_TEST_P(SharedStoreConcurrency, RacingMergesKeepTheNotesOfTheMergeThatMadeEachVersion) {
  const std::size_t merges = work_of<TypeParam>(40);
  const std::unique_ptr<RecipientStore> owned = TypeParam{}();
  RecipientStore& store = *owned;
  // Long enough that no merge gives up; a merge that did is counted apart.
  const MergeRetryPolicy policy{.give_up_after = std::chrono::seconds{30}};
  std::vector<std::vector<Accepted>> accepted(kThreads);
  std::atomic<std::size_t> gave_up{0};
  const auto failures =
      on_threads(kThreads, [&](std::size_t thread, std::vector<std::string>& failed) {
        for (std::size_t merge = 0; merge < merges; ++merge) {
          const std::string name = std::string{"t"}
                                       .append(std::to_string(thread))
                                       .append("-m")
                                       .append(std::to_string(merge));
          auto saved = merge_and_save(store, input_of(name), policy);
          if (saved) {
            accepted[thread].push_back({.name = name, .saved = *std::move(saved)});
          } else if (saved.error().code() == StoreError::Code::Conflict) {
            gave_up.fetch_add(1);
          } else {
            failed.push_back(name + ": " + saved.error().message());
          }
        }
      });
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_EQ(gave_up.load(), 0U);

  // Every accepted merge made one version, and the versions run 1..n.
  std::map<std::int64_t, Accepted> by_version;
  std::size_t retried = 0;
  for (std::vector<Accepted>& of_thread : accepted) {
    for (Accepted& each : of_thread) {
      retried += each.saved.conflicts_retried;
      const std::int64_t version = each.saved.version;
      EXPECT_TRUE(by_version.emplace(version, std::move(each)).second)
          << "version " << version << " was reported twice";
    }
  }
  const auto count = static_cast<std::int64_t>(by_version.size());
  ASSERT_GT(count, 0);
  EXPECT_EQ(by_version.begin()->first, 1);
  EXPECT_EQ(by_version.rbegin()->first, count);

  // Replaying the merges in version order, each over its predecessor, gives
  // every merge's notes and snapshot, and the stored record and notes.
  std::optional<MergedRecipient> predecessor;
  std::vector<ConflictNote> last_notes;
  for (const auto& [version, each] : by_version) {
    MergeInput input = input_of(each.name);
    input.existing = predecessor;
    MergeResult replayed = merge_recipient(std::move(input));
    replayed.record.version = version;
    EXPECT_EQ(each.saved.conflict_notes, replayed.conflict_notes) << "version " << version;
    EXPECT_EQ(each.saved.snapshot, build_recipient_snapshot({.record = replayed.record}))
        << "version " << version;
    predecessor = std::move(replayed.record);
    last_notes = std::move(replayed.conflict_notes);
  }
  const auto stored = store.load_recipient("octocat");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->record, predecessor);
  EXPECT_EQ((*stored)->record.version, count);
  EXPECT_EQ(store.load_conflict_notes("octocat"), last_notes);
  // With a race to lose the notes are a real test: the last merge's note
  // names its predecessor's user name.
  EXPECT_THAT(last_notes, ::testing::SizeIs(count > 1 ? 1U : 0U));
  ::testing::Test::RecordProperty("conflicts_retried", std::to_string(retried));
}

// Three notes that all carry `tag`, as one writer stores them.
inline std::vector<ConflictNote> notes_tagged(const std::string& tag) {
  std::vector<ConflictNote> notes;
  for (const char* field : {"a", "b", "c"}) {
    notes.push_back({.recipient = "octocat", .field = field, .message = tag});
  }
  return notes;
}

// Empty when `notes` is one writer's list, whole; else what is wrong.
inline std::string whole_list_problem(const std::vector<ConflictNote>& notes) {
  if (notes.size() != 3) {
    return "a list of " + std::to_string(notes.size()) + " notes";
  }
  const bool one_writer = std::ranges::all_of(
      notes, [&notes](const ConflictNote& note) { return note.message == notes.front().message; });
  return one_writer ? std::string{} : "notes of several writers in one list";
}

TYPED_TEST_P(SharedStoreConcurrency, ReadersNeverSeeNotesMissingOrMixedWhileWritersReplaceThem) {
  constexpr std::size_t kWriters = kThreads / 2;
  const std::size_t rounds = work_of<TypeParam>(300);
  const std::unique_ptr<RecipientStore> owned = TypeParam{}();
  RecipientStore& store = *owned;
  ASSERT_EQ(store.save_recipient({.github_login = "octocat"}, 0, notes_tagged("seed")), 1);
  // The writers go on past their rounds until the readers have read this
  // often while they wrote (however the threads are scheduled), within a
  // bound that only a hang reaches.
  constexpr std::size_t kEnoughReads = 100;
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds{60};
  std::atomic<std::size_t> writers_left{kWriters};
  std::atomic<std::size_t> reads{0};
  const auto failures =
      on_threads(kThreads, [&](std::size_t thread, std::vector<std::string>& failed) {
        if (thread < kWriters) {
          // Saves with notes (quoting the version loaded just before, so some
          // are refused) and plain replacements of the notes, in turn.
          for (std::size_t round = 0;
               round < rounds ||
               (reads.load() < kEnoughReads && std::chrono::steady_clock::now() < give_up_at);
               ++round) {
            const std::string tag = std::string{"w"}
                                        .append(std::to_string(thread))
                                        .append("-")
                                        .append(std::to_string(round));
            if (round % 2 == 0) {
              const auto loaded = store.load_recipient("octocat");
              const std::int64_t version = loaded && *loaded ? (**loaded).record.version : 0;
              static_cast<void>(store.save_recipient(
                  {.github_login = "octocat", .profile_text_1 = tag}, version, notes_tagged(tag)));
            } else if (!store.store_conflict_notes("octocat", notes_tagged(tag))) {
              failed.emplace_back("store_conflict_notes failed");
            }
          }
          writers_left.fetch_sub(1);
          return;
        }
        while (writers_left.load() != 0) {
          const auto notes = store.load_conflict_notes("octocat");
          reads.fetch_add(1);
          if (!notes) {
            failed.emplace_back("load_conflict_notes failed");
            return;
          }
          if (std::string problem = whole_list_problem(*notes); !problem.empty()) {
            failed.push_back(problem);
            return;
          }
        }
      });
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_GE(reads.load(), kEnoughReads);
  const auto last = store.load_conflict_notes("octocat");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(whole_list_problem(*last), "");
}

// One writer saves version after version, each with notes naming it; the
// record and its notes change in one step, so notes read after a record are
// never older than it.
TYPED_TEST_P(SharedStoreConcurrency, NotesReadAfterARecordAreNeverOlderThanIt) {
  const auto versions = static_cast<std::int64_t>(work_of<TypeParam>(10000));
  const std::unique_ptr<RecipientStore> owned = TypeParam{}();
  RecipientStore& store = *owned;
  const auto tagged = [](std::int64_t version) { return notes_tagged(std::to_string(version)); };
  ASSERT_EQ(store.save_recipient({.github_login = "octocat"}, 0, tagged(1)), 1);
  std::atomic<bool> writing{true};
  const auto failures =
      on_threads(kThreads, [&](std::size_t thread, std::vector<std::string>& failed) {
        if (thread == 0) {
          for (std::int64_t version = 1; version < versions; ++version) {
            if (store.save_recipient({.github_login = "octocat"}, version, tagged(version + 1)) !=
                version + 1) {
              failed.push_back("save of version " + std::to_string(version + 1) + " refused");
            }
          }
          writing = false;
          return;
        }
        while (writing.load()) {
          const auto record = store.load_recipient("octocat");
          const auto notes = store.load_conflict_notes("octocat");
          if (!record || !*record || !notes || !whole_list_problem(*notes).empty()) {
            failed.emplace_back("a load failed or the notes are not one list");
            return;
          }
          const std::int64_t notes_of = std::stoll(notes->front().message);
          if (notes_of < (**record).record.version) {
            failed.push_back("record version " + std::to_string((**record).record.version) +
                             " read before notes of version " + std::to_string(notes_of));
            return;
          }
        }
      });
  EXPECT_THAT(failures, ::testing::IsEmpty());
}

// The writes that race an erasure, as the threads of the test below send
// them in turn.
enum class RacingWrite : std::uint8_t { Merge, MergeAt, Override, Revert };

// The name of `write` in a failure.
inline std::string write_name(RacingWrite write) {
  switch (write) {
    case RacingWrite::Merge: return "merge";
    case RacingWrite::MergeAt: return "merge at the loaded version";
    case RacingWrite::Override: return "override";
    case RacingWrite::Revert: return "revert";
  }
  return "write";
}

// The error of one `write` of `name` quoting `version` (the one loaded
// just before); absent when it was saved.
inline std::optional<StoreError> racing_write(RecipientStore& store, RacingWrite write,
                                              const std::string& name, std::int64_t version) {
  // Long enough that no merge gives up however often the erasures win.
  const MergeRetryPolicy policy{.give_up_after = std::chrono::seconds{30}};
  const auto error_of = [](const auto& outcome) -> std::optional<StoreError> {
    return outcome ? std::nullopt : std::optional{outcome.error()};
  };
  switch (write) {
    case RacingWrite::Merge: return error_of(merge_and_save(store, input_of(name), policy));
    case RacingWrite::MergeAt: return error_of(merge_and_save_at(store, input_of(name), version));
    case RacingWrite::Override:
      return error_of(
          update_manual_overrides(store, "octocat", {.discord_username = name}, version));
    case RacingWrite::Revert: return error_of(revert_recipient(store, "octocat", version, version));
  }
  return std::nullopt;
}

// Whether `error` says the recipient is not found, or is at another version.
inline bool not_found_or_conflict(const StoreError& error) {
  return error.code() == StoreError::Code::VersionConflict ||
         error.code() == StoreError::Code::NotFound;
}

// Whether `error` is what `write` may answer when it loses to an erasure or
// another write: what it would answer right after them. A merge always
// saves (over no record, at version 1); a merge at a version finds
// another; an override or a revert finds no recipient (or no such version)
// or another version.
inline bool lost_as_after(RacingWrite write, const StoreError& error) {
  switch (write) {
    case RacingWrite::Merge: return false;
    case RacingWrite::MergeAt: return error.code() == StoreError::Code::VersionConflict;
    case RacingWrite::Override:
    case RacingWrite::Revert: return not_found_or_conflict(error);
  }
  return false;
}

// One thread erases the recipient again and again, quoting the version it
// loaded; the others merge, merge at the version they loaded, override and
// revert, in turn. A write that loses to an erasure answers as if it came
// right after it, never with another error; an erasure that loses to a
// write finds no recipient or another version.
TYPED_TEST_P(SharedStoreConcurrency, WritesLosingToAnErasureAnswerAsAfterIt) {
  constexpr std::size_t kWriters = kThreads - 1;
  const std::size_t rounds = work_of<TypeParam>(200);
  const std::unique_ptr<RecipientStore> owned = TypeParam{}();
  RecipientStore& store = *owned;
  // The writers go on past their rounds until the eraser has erased this
  // often (however the threads are scheduled), within a bound that only a
  // hang reaches.
  constexpr std::size_t kEnoughErasures = 20;
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds{60};
  std::atomic<std::size_t> writers_left{kWriters};
  std::atomic<std::size_t> erasures{0};
  std::atomic<std::size_t> saved{0};
  const auto failures =
      on_threads(kThreads, [&](std::size_t thread, std::vector<std::string>& failed) {
        const auto loaded_version = [&]() -> std::optional<std::int64_t> {
          const auto loaded = store.load_recipient("octocat");
          if (!loaded) {
            failed.push_back("load: " + loaded.error().message());
            return std::nullopt;
          }
          return *loaded ? (**loaded).record.version : 0;
        };
        if (thread == 0) {
          while (writers_left.load() != 0) {
            const std::optional<std::int64_t> version = loaded_version();
            if (!version) {
              return;
            }
            if (*version == 0) {
              std::this_thread::yield();
              continue;
            }
            const auto erased = store.erase_recipient("octocat", *version);
            if (erased) {
              erasures.fetch_add(1);
            } else if (!not_found_or_conflict(erased.error())) {
              failed.push_back("erase: " + erased.error().message());
            }
          }
          return;
        }
        for (std::size_t round = 0;
             round < rounds ||
             (erasures.load() < kEnoughErasures && std::chrono::steady_clock::now() < give_up_at);
             ++round) {
          const std::optional<std::int64_t> version = loaded_version();
          if (!version) {
            break;
          }
          const auto write = static_cast<RacingWrite>((thread + round) % 4);
          const std::string name = std::string{"t"}
                                       .append(std::to_string(thread))
                                       .append("-r")
                                       .append(std::to_string(round));
          const std::optional<StoreError> error = racing_write(store, write, name, *version);
          if (!error) {
            saved.fetch_add(1);
          } else if (!lost_as_after(write, *error)) {
            failed.push_back(write_name(write) + ": " + error->message());
          }
        }
        writers_left.fetch_sub(1);
      });
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_GE(erasures.load(), kEnoughErasures);
  EXPECT_GT(saved.load(), 0U);
  // What is left is one recipient whose current version is its record's.
  const auto stored = store.load_recipient("octocat");
  ASSERT_TRUE(stored.has_value());
  if (stored->has_value()) {
    const auto current = store.load_version("octocat", std::nullopt);
    ASSERT_TRUE(current.has_value() && current->has_value());
    EXPECT_EQ((**current).version, (**stored).record.version);
  }
}

REGISTER_TYPED_TEST_SUITE_P(SharedStoreConcurrency,
                            RacingMergesKeepTheNotesOfTheMergeThatMadeEachVersion,
                            ReadersNeverSeeNotesMissingOrMixedWhileWritersReplaceThem,
                            NotesReadAfterARecordAreNeverOlderThanIt,
                            WritesLosingToAnErasureAnswerAsAfterIt);

}  // namespace service::concurrency
