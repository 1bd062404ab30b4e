// The operations over any RecipientStore: merge_and_save (load, merge over
// the stored record, save with the notes, again on a lost race until the
// policy's time is up), update_manual_overrides and get_recipient_snapshot.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/builders.hpp"
#include "support/counting_store.hpp"
#include "support/printers.hpp"

namespace service {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using Text = std::optional<std::string>;

// The providers' views of "octocat", reporting `discord_username`.
MergeInput octocat_input(Text discord_username) {
  return support::merge_input(support::octocat_github(std::move(discord_username)),
                              support::linked_customer(), support::shipped_order());
}

// What merge_recipient makes of `discord_username`'s input over `stored`.
MergeResult merged_over(Text discord_username, std::optional<MergedRecipient> stored) {
  // The expected results come from merge_recipient itself, so these tests check how the store
  // operations feed the merge and save what it gives, not the merge rules. Without a stored record
  // the merge runs as a first one.
  MergeInput input = octocat_input(std::move(discord_username));
  input.existing = std::move(stored);
  return merge_recipient(std::move(input));
}

// EXPECT is used because ASSERT cannot return from a function with a value. When the record is
// missing, the test is marked as failed and goes on with an empty record, so the caller's own
// comparison normally fails as well.
MergedRecipient stored_record(MemoryRecipientStore& store, std::string_view key) {
  auto loaded = store.load_recipient(key);
  EXPECT_TRUE(loaded.has_value() && loaded->has_value()) << "no record under " << key;
  return loaded.has_value() && loaded->has_value() ? (*loaded)->record : MergedRecipient{};
}

// A load that fails reads as an empty list here and does not fail the test by itself.
std::vector<ConflictNote> stored_notes(MemoryRecipientStore& store, std::string_view key) {
  return store.load_conflict_notes(key).value_or(std::vector<ConflictNote>{});
}

TEST(MergeAndSave, FirstMergeSavesVersionOneWithItsNotesReplacingAnyKept) {
  MemoryRecipientStore store;
  // The note is stored while no record exists under the key, so the merge below is still a first
  // save, and the empty list at the end can only come from its notes replacing this one.
  ASSERT_TRUE(store.store_conflict_notes("octocat", {{.recipient = "octocat", .message = "old"}}));

  const auto saved = merge_and_save(store, octocat_input("octo"));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The store numbers the record when it saves it, so the version is set by hand on the merge's
  // result before the two are compared.
  MergeResult expected = merged_over("octo", std::nullopt);
  expected.record.version = 1;
  EXPECT_EQ(saved->version, 1);
  EXPECT_EQ(saved->conflicts_retried, 0U);
  EXPECT_THAT(saved->conflict_notes, IsEmpty());
  // No links or items were put in this store, so a snapshot built from the record alone has to
  // match.
  EXPECT_EQ(saved->snapshot, build_recipient_snapshot({.record = expected.record}));
  EXPECT_EQ(stored_record(store, "octocat"), expected.record);
  EXPECT_THAT(stored_notes(store, "octocat"), IsEmpty());
}

TEST(MergeAndSave, MergesOverTheStoredRecordAndIgnoresTheInputsOwn) {
  MemoryRecipientStore store;
  // Quoting version 0 means that no record is expected yet. The save answers with the new version,
  // 1, and the record is kept under that number although it is passed in with version 0.
  ASSERT_EQ(
      store.save_recipient(support::stored_octocat("override", "override", 0), 0, std::nullopt), 1);
  // The link and its item live outside the record. They make a snapshot built from the record
  // alone differ from the right one, because primary_link_id could not be "l1".
  ASSERT_TRUE(
      store.put_link({.link_id = "l1", .recipient_key = "octocat", .preferred_value = "p"}));
  ASSERT_TRUE(store.put_item({.item_id = "i1", .link_id = "l1", .label = "one", .active = true}));

  MergeInput input = octocat_input("upstream");
  // Not what is stored: the merge must not believe it.
  input.existing = MergedRecipient{.github_login = "octocat", .version = 41};
  const auto saved = merge_and_save(store, std::move(input));
  ASSERT_TRUE(saved.has_value()) << saved.error();

  // The expected merge is over the record as stored, at version 1, so the save must give 2. Had
  // the input's own record been used, the overrides would be missing and the version quoted would
  // have been 41.
  MergeResult expected =
      merged_over("upstream", support::stored_octocat("override", "override", 1));
  expected.record.version = 2;
  // Having exactly two notes here keeps the comparisons below from passing on two empty lists.
  ASSERT_EQ(expected.conflict_notes.size(), 2U);
  EXPECT_EQ(saved->version, 2);
  EXPECT_EQ(saved->conflict_notes, expected.conflict_notes);
  EXPECT_EQ(stored_record(store, "octocat"), expected.record);
  EXPECT_EQ(stored_notes(store, "octocat"), expected.conflict_notes);
  // The snapshot is of the saved record with the links and items loaded.
  EXPECT_EQ(saved->snapshot, get_recipient_snapshot(store, "octocat"));
  EXPECT_EQ(saved->snapshot.primary_link_id, "l1");
  EXPECT_EQ(saved->snapshot.display_name, "override");
}

// A store whose load or save cannot be served, as a database's can fail.
class FailingStore : public support::CountingStore {
 public:
  enum class Fails : std::uint8_t { Load, Save };
  FailingStore(RecipientStore& inner, Fails fails, StoreError error)
      : CountingStore(inner), fails_(fails), error_(std::move(error)) {}

  std::expected<std::optional<StoredRecipient>, StoreError> load_recipient(
      std::string_view recipient_key) override {
    // The load is forwarded even when it is about to fail, so that the base class counts it. The
    // tests rely on this when they expect one load from a merge whose load failed. What the inner
    // store answered is then dropped.
    auto loaded = CountingStore::load_recipient(recipient_key);
    if (fails_ == Fails::Load) {
      return std::unexpected(error_);
    }
    return loaded;
  }
  std::expected<std::int64_t, StoreError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change) override {
    // A failing save is not forwarded, so the inner store stays as it was and saves() stays at 0.
    // It is counted in failed_saves_ instead, which is how the tests see how often a save was
    // attempted.
    if (fails_ == Fails::Save) {
      ++failed_saves_;
      return std::unexpected(error_);
    }
    return CountingStore::save_version(std::move(record), expected_version, std::move(notes),
                                       std::move(change));
  }

  // The saves refused with the error.
  [[nodiscard]] std::size_t failed_saves() const { return failed_saves_; }

 private:
  Fails fails_;
  StoreError error_;
  std::size_t failed_saves_ = 0;
};

// Only a lost race is worth another attempt. An error of the store itself goes back to the caller
// unchanged, and that matters most for OutcomeUnknown: the write may already have been applied, so
// sending it again could repeat it.
TEST(StoreOperations, PassOnTheStoresErrorWithoutRetrying) {
  const StoreError unavailable(StoreError::Code::Unavailable, "the database is away");
  const StoreError unknown(StoreError::Code::OutcomeUnknown, "the connection broke after commit");
  struct Case {
    const char* name = "";
    FailingStore::Fails fails = FailingStore::Fails::Load;
    StoreError error;
  };
  for (const Case& test : {Case{"load unavailable", FailingStore::Fails::Load, unavailable},
                           Case{"save unavailable", FailingStore::Fails::Save, unavailable},
                           Case{"save outcome unknown", FailingStore::Fails::Save, unknown}}) {
    SCOPED_TRACE(test.name);
    MemoryRecipientStore memory;
    // The seed goes straight into the inner store, past the failing one. Its version and its note
    // "kept" are what the end of the loop looks for to show that nothing was written.
    ASSERT_EQ(memory.save_recipient(support::stored_octocat("octo", std::nullopt, 0), 0,
                                    std::vector<ConflictNote>{{.message = "kept"}}),
              1);
    FailingStore store(memory, test.fails, test.error);

    const auto merged = merge_and_save(store, octocat_input("other"));
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error(), test.error);
    EXPECT_EQ(merged.error().code(), test.error.code());
    EXPECT_EQ(store.loads(), 1U);

    // The quoted version 1 is the one stored, so the update is not refused for its version and
    // gets as far as the save. With another number, the save cases would end in a version conflict
    // and the store's error would never show.
    EXPECT_EQ(update_manual_overrides(store, "octocat", {.discord_username = "x"}, 1),
              std::unexpected(test.error));
    if (test.fails == FailingStore::Fails::Load) {
      EXPECT_EQ(get_recipient_snapshot(store, "octocat"), std::unexpected(test.error));
      EXPECT_EQ(store.failed_saves(), 0U);
    } else {
      // One save by each operation, none sent again.
      EXPECT_EQ(store.failed_saves(), 2U);
    }
    EXPECT_EQ(store.saves(), 0U);
    EXPECT_EQ(stored_record(memory, "octocat").version, 1);
    EXPECT_THAT(stored_notes(memory, "octocat"), ElementsAre(ConflictNote{.message = "kept"}));
  }
}

// A store in which another writer saves the recipient just before each of
// the first `overtaken` saves, so that those saves lose the race. Each
// intruder reports the Discord user name "intruder-<n>".
class OvertakenStore : public support::CountingStore {
 public:
  OvertakenStore(RecipientStore& inner, std::size_t overtaken)
      : CountingStore(inner), overtaken_(overtaken) {}

  std::expected<std::int64_t, StoreError> save_version(
      MergedRecipient record, std::int64_t expected_version,
      std::optional<std::vector<ConflictNote>> notes, VersionChange change) override {
    // The intruder works through inner(), so its own load and save do not appear in the counts of
    // this store. Each save that arrives sets off at most one intruder, and once `overtaken_` of
    // them have run, saves go through untouched.
    if (intruders_ < overtaken_) {
      ++intruders_;
      const std::string name = "intruder-" + std::to_string(intruders_);
      auto loaded = inner().load_recipient(record.github_login);
      // The intruder quotes whatever version is current, or 0 when there is no record, so its save
      // is accepted and the version moves on by one. The caller's save, which quotes the version
      // it loaded earlier, is then refused.
      const std::int64_t current = loaded && *loaded ? (**loaded).record.version : 0;
      MergedRecipient intruder = merged_over(name, std::nullopt).record;
      if (!inner().save_recipient(std::move(intruder), current,
                                  std::vector<ConflictNote>{{.message = name}})) {
        ADD_FAILURE() << "the intruder's save was refused";
      }
    }
    return CountingStore::save_version(std::move(record), expected_version, std::move(notes),
                                       std::move(change));
  }

 private:
  std::size_t overtaken_;
  std::size_t intruders_ = 0;
};

// The fault this catches: a retry that merges over its first load (or
// quotes the version a conflict reported) instead of loading again.
TEST(MergeAndSave, RetryAfterALostRaceLoadsAndMergesAgain) {
  // The merge loads version 1, the intruder saves version 2, and the merge's save quoting 1 is
  // refused. The second attempt loads version 2 and saves version 3, which makes two loads, two
  // saves and one retried conflict.
  MemoryRecipientStore memory;
  ASSERT_EQ(memory.save_recipient(merged_over("octo", std::nullopt).record, 0, std::nullopt), 1);
  OvertakenStore store(memory, 1);

  const auto saved = merge_and_save(store, octocat_input("first"));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(store.loads(), 2U);
  EXPECT_EQ(store.saves(), 2U);
  EXPECT_EQ(saved->conflicts_retried, 1U);
  EXPECT_EQ(saved->version, 3);

  // Merged over the intruder's record, version 2, not over the first load.
  MergedRecipient intruder = merged_over("intruder-1", std::nullopt).record;
  intruder.version = 2;
  MergeResult expected = merged_over("first", intruder);
  expected.record.version = 3;
  // This checks the expected value before it is used: its one note must name "intruder-1" as the
  // stored value. A merge over the first load would have "octo" there, so the comparisons below
  // can tell the two apart.
  ASSERT_THAT(expected.conflict_notes,
              ElementsAre(::testing::Field(&ConflictNote::stored_value, Text("intruder-1"))));
  EXPECT_EQ(saved->conflict_notes, expected.conflict_notes);
  EXPECT_EQ(stored_record(memory, "octocat"), expected.record);
  EXPECT_EQ(stored_notes(memory, "octocat"), expected.conflict_notes);
}

TEST(MergeAndSave, GivesUpWithConflictOnceThePolicysTimeIsUp) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds give_up_after;
  };
  for (const Case test : {Case{milliseconds{0}}, Case{milliseconds{30}}}) {
    SCOPED_TRACE(test.give_up_after.count());
    MemoryRecipientStore memory;
    // Every save is overtaken.
    OvertakenStore store(memory, static_cast<std::size_t>(-1));
    // The longest pause, 2 ms, is far below the 30 ms of the second case, so several attempts fit
    // in. With 0 ms, the time is up as soon as the first save is refused.
    const MergeRetryPolicy policy{.give_up_after = test.give_up_after,
                                  .first_pause = std::chrono::microseconds{100},
                                  .longest_pause = std::chrono::microseconds{2000}};

    // The steady clock does not jump when the system time is set, so the measured time can be held
    // against give_up_after. Only a lower bound is checked, since the upper one depends on how
    // busy the machine is.
    const auto started = std::chrono::steady_clock::now();
    const auto merged = merge_and_save(store, octocat_input("octo"), policy);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().code(), StoreError::Code::Conflict);
    EXPECT_THAT(merged.error().message(),
                StartsWith("gave up merging recipient octocat: another save came first "));
    EXPECT_THAT(merged.error().message(), HasSubstr("load the recipient and merge again"));
    EXPECT_GE(took, test.give_up_after);
    // Each attempt loaded afresh; with no time at all, one attempt was made.
    EXPECT_EQ(store.loads(), store.saves());
    if (test.give_up_after == milliseconds{0}) {
      EXPECT_EQ(store.saves(), 1U);
      EXPECT_THAT(merged.error().message(), HasSubstr("came first 1 time in "));
    } else {
      EXPECT_GE(store.saves(), 2U);
    }
    // Nothing of the merge was saved: the intruders' record and notes stand.
    const std::string last = "intruder-" + std::to_string(store.saves());
    // Each save is preceded by one intruder, and refused saves are counted too, so the number of
    // saves is also the number of the last intruder. After 3 attempts, for example, the record and
    // the note must both say "intruder-3".
    EXPECT_EQ(stored_record(memory, "octocat").discord_username, last);
    EXPECT_THAT(stored_notes(memory, "octocat"), ElementsAre(ConflictNote{.message = last}));
  }
}

TEST(UpdateManualOverrides, ReplacesTheOverridesAtTheNextVersionAndKeepsTheNotes) {
  MemoryRecipientStore store;
  const std::vector<ConflictNote> notes = {{.recipient = "octocat", .message = "kept"}};
  // This copy follows the stored record by hand through each update. Only the overrides and the
  // version are changed on it, so comparing whole records also shows that discord_username stays
  // "octo" while an override is set.
  MergedRecipient record = merged_over("octo", std::nullopt).record;
  ASSERT_EQ(store.save_recipient(record, 0, notes), 1);

  EXPECT_EQ(update_manual_overrides(store, "octocat", {.discord_username = "override"}, 1), 2);
  record.manual_overrides.discord_username = "override";
  record.version = 2;
  EXPECT_EQ(stored_record(store, "octocat"), record);
  EXPECT_EQ(stored_notes(store, "octocat"), notes);

  // An absent override clears it.
  EXPECT_EQ(update_manual_overrides(store, "octocat", {}, 2), 3);
  record.manual_overrides = {};
  record.version = 3;
  EXPECT_EQ(stored_record(store, "octocat"), record);
}

TEST(UpdateManualOverrides, RefusesAnotherVersionOrAnUnknownRecipientAndChangesNothing) {
  MemoryRecipientStore store;
  // Two saves bring the record to version 2, which leaves room for a quoted version on either side
  // of it: 1 is behind and 3 is ahead, and both must be refused.
  ASSERT_EQ(store.save_recipient(merged_over("octo", std::nullopt).record, 0, std::nullopt), 1);
  ASSERT_EQ(store.save_recipient(merged_over("octo", std::nullopt).record, 1, std::nullopt), 2);
  const MergedRecipient before = stored_record(store, "octocat");
  struct Case {
    std::string key;
    std::int64_t quoted;
    StoreError error;
  };
  const auto conflict = [](std::int64_t quoted) {
    return StoreError::version_conflict("octocat",
                                        {.expected_version = quoted, .current_version = 2});
  };
  // Quoting 0 for "hubot" does not create a record, although 0 is what a first save quotes.
  // "Octocat" quotes the right version, 2, and is still unknown, because keys are compared with
  // their case.
  const std::vector<Case> cases = {
      {"octocat", 1, conflict(1)},
      {"octocat", 3, conflict(3)},
      {"octocat", 0, conflict(0)},
      {"octocat", -1, conflict(-1)},
      {"hubot", 0, recipient_not_found("hubot")},
      {"Octocat", 2, recipient_not_found("Octocat")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.key + " quoting " + std::to_string(test.quoted));
    EXPECT_EQ(update_manual_overrides(store, test.key, {.discord_username = "x"}, test.quoted),
              std::unexpected(test.error));
    EXPECT_EQ(stored_record(store, "octocat"), before);
  }
  // A refused update must not leave an empty record behind, so the load has to succeed and find
  // nothing.
  const auto hubot = store.load_recipient("hubot");
  ASSERT_TRUE(hubot.has_value());
  EXPECT_EQ(*hubot, std::nullopt);
}

// The store's own version check refuses an update that another save
// overtook between its load and its save.
TEST(UpdateManualOverrides, OvertakenBetweenLoadAndSaveIsAVersionConflict) {
  // The update quotes 1 and finds 1 when it loads, then the intruder saves version 2 before the
  // update's own save. The conflict therefore reports 2 as current, a number that the load could
  // not have seen.
  MemoryRecipientStore memory;
  ASSERT_EQ(memory.save_recipient(merged_over("octo", std::nullopt).record, 0, std::nullopt), 1);
  OvertakenStore store(memory, 1);

  EXPECT_EQ(update_manual_overrides(store, "octocat", {.discord_username = "override"}, 1),
            std::unexpected(StoreError::version_conflict(
                "octocat", {.expected_version = 1, .current_version = 2})));
  EXPECT_EQ(stored_record(memory, "octocat").manual_overrides, ManualOverrides{});
  EXPECT_EQ(stored_record(memory, "octocat").discord_username, "intruder-1");
}

// A conditional merge applies over the quoted version only, once: the
// repeat of a merge whose answer was lost finds the version moved on.
TEST(MergeAndSaveAt, MergesOnlyOverTheQuotedVersion) {
  struct Case {
    const char* name;
    bool stored;  // a record at version 1 before the merge
    std::int64_t quoted;
    std::optional<std::int64_t> saved;  // absent: refused with the version stored
  };
  const Case cases[] = {
      {.name = "first save quoting 0", .stored = false, .quoted = 0, .saved = 1},
      {.name = "first save quoting 1", .stored = false, .quoted = 1, .saved = std::nullopt},
      {.name = "over the stored version", .stored = true, .quoted = 1, .saved = 2},
      {.name = "over a version never stored", .stored = true, .quoted = 2, .saved = std::nullopt},
      {.name = "quoting 0 over a stored record",
       .stored = true,
       .quoted = 0,
       .saved = std::nullopt},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    MemoryRecipientStore store;
    // With nothing stored, the conflict reports version 0 as the current one. A conditional merge
    // over a missing recipient is thus a version conflict, where update_manual_overrides answers
    // that the recipient was not found.
    const std::int64_t before = each.stored ? 1 : 0;
    if (each.stored) {
      ASSERT_EQ(store.save_recipient(merged_over("octo", std::nullopt).record, 0, std::nullopt), 1);
    }
    const auto merged =
        merge_and_save_at(store, octocat_input("again"), each.quoted, {.actor = "ops"});
    if (each.saved.has_value()) {
      ASSERT_TRUE(merged.has_value());
      EXPECT_EQ(merged->version, *each.saved);
      EXPECT_EQ(stored_record(store, "octocat").discord_username, "again");
      // No version is named in this load, and it must bring back the one the merge has just saved.
      // The seeding save was given no actor, so "ops" can only come from the merge.
      EXPECT_EQ(store.load_version("octocat", std::nullopt).value()->actor, "ops");
    } else {
      EXPECT_EQ(merged,
                std::unexpected(StoreError::version_conflict(
                    "octocat", {.expected_version = each.quoted, .current_version = before})));
      // After a refusal, a recipient that was absent is still absent, and one that was stored is
      // still at version 1.
      EXPECT_EQ(store.load_recipient("octocat").value().has_value(), each.stored);
      if (each.stored) {
        EXPECT_EQ(stored_record(store, "octocat").version, 1);
      }
    }
  }
}

// Overtaken between its load and its save, a conditional merge does not try
// again: the version it quoted is gone.
TEST(MergeAndSaveAt, OvertakenBetweenLoadAndSaveIsAVersionConflictWithoutARetry) {
  MemoryRecipientStore memory;
  ASSERT_EQ(memory.save_recipient(merged_over("octo", std::nullopt).record, 0, std::nullopt), 1);
  OvertakenStore store(memory, 1);

  // The quoted version matches at the load, so it is the save that is refused. merge_and_save
  // would load version 2 and try again here, while this call stops after one save and leaves the
  // intruder's record in place.
  EXPECT_EQ(merge_and_save_at(store, octocat_input("late"), 1),
            std::unexpected(StoreError::version_conflict(
                "octocat", {.expected_version = 1, .current_version = 2})));
  EXPECT_EQ(store.saves(), 1U);
  EXPECT_EQ(stored_record(memory, "octocat").discord_username, "intruder-1");
}

TEST(MemoryRecipientStore, StartsWithTheRepositoryItIsGivenAndAlwaysAnswersPing) {
  // The repository is filled first and then moved into the store, so it must not be used
  // afterwards. The record and its note are read back through the store only.
  RecipientRepository contents;
  ASSERT_EQ(contents.save_recipient({.github_login = "octocat"}, 0), 1);
  contents.store_conflict_notes("octocat", {{.message = "kept"}});
  MemoryRecipientStore store(std::move(contents));
  EXPECT_EQ(stored_record(store, "octocat"),
            (MergedRecipient{.github_login = "octocat", .version = 1}));
  EXPECT_THAT(stored_notes(store, "octocat"), ElementsAre(ConflictNote{.message = "kept"}));
  EXPECT_TRUE(store.ping().has_value());
}

}  // namespace
}  // namespace service
