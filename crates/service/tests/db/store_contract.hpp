/*
 * Drives a recipient store through its public calls and compares what comes back with values built
 * here. The helpers in `service::contract` make the records, notes, links and items, fixed or
 * drawn at random, and the fixture adds static shortcuts for a first save and for snapshots, which
 * the tests reach as `TestFixture::`. A typical test builds an empty store, writes to it, then
 * checks the version returned, the loads and sometimes the snapshot. The tests share no state
 * except what a harness keeps between its objects. A test counts only once it is also named in the
 * registration list at the end, which a test program then instantiates for its harness.
 */
#pragma once

// The contract every recipient store keeps, written once as a typed test
// suite and run against each store.
//
// A store takes part through a harness type H: default-constructible, each
// object a fresh, empty store, with these members (those of
// RecipientRepository, the snapshot as `snapshot`, and the save that
// replaces the notes with the record in one step, as RecipientStore has it;
// recipient_store_harness.hpp makes a harness of any RecipientStore):
//
//   std::expected<std::int64_t, VersionConflict> save_recipient(MergedRecipient, std::int64_t);
//   std::expected<std::int64_t, VersionConflict> save_recipient(
//       MergedRecipient, std::int64_t, std::optional<std::vector<ConflictNote>>);
//   void store_conflict_notes(std::string_view, std::vector<ConflictNote>);
//   std::optional<StoredRecipient> load_recipient(std::string_view);
//   std::vector<ConflictNote> load_conflict_notes(std::string_view);
//   void put_link(RecipientLink);
//   void put_item(LinkedItem);
//   bool remove_link(std::string_view);
//   bool remove_item(std::string_view);
//   std::expected<RecipientSnapshot, ServiceError> snapshot(std::string_view);
//
// A test holds at most one harness at a time, so a harness may share one
// database between its objects and empty it on construction.
//
// Each store's test program instantiates the suite:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, StoreContract, MemoryHarness);
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/debug_form.hpp"
#include "support/printers.hpp"
#include "support/record_values.hpp"
#include "support/unusual_texts.hpp"

namespace service::contract {

using Text = std::optional<std::string>;

// The ends of the 64-bit range serve as quoted versions, carried versions and stamps. They catch a
// store that narrows the number, or that adds one to a version before comparing it, which would
// overflow at `kMax`.
inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A record with several texts set, some absent, and its order id as given.
inline MergedRecipient record_of(std::string login, Text order_id = "o1",
                                 std::int64_t version = 0) {
  // Tests vary the order id to tell one save from the next: a load that still shows "o1" after
  // "o2" was accepted compares unequal. Fields not named here keep their default values.
  return MergedRecipient{
      .github_login = std::move(login),
      .github_id = "gh-1",
      .shopify_customer_id = "shop-1",
      .shopify_order_id = std::move(order_id),
      .discord_username = "octo",
      .missing_fields = {"shopify_customer_id"},
      .version = version,
  };
}

// `record` as a store keeps it after `version` accepted saves.
inline MergedRecipient stored_as(MergedRecipient record, std::int64_t version) {
  // `record` is a copy, so the caller's value keeps its own version. Since nothing but the version
  // is touched, comparing a load with the result checks both that the carried version was replaced
  // and that each other field was kept.
  record.version = version;
  return record;
}

// The two values differ by default and are both present. Passing `{}` or `std::nullopt` makes a
// value absent, while "" makes it present but empty, and a store has to keep those two apart.
inline ConflictNote note_of(std::string recipient, std::string message, Text provider_value = "a",
                            Text stored_value = "b") {
  return ConflictNote{.recipient = std::move(recipient),
                      .field = "discord_username",
                      .provider_value = std::move(provider_value),
                      .stored_value = std::move(stored_value),
                      .message = std::move(message)};
}

using support::filled_with;

// The login is filled like the other texts, so the record is stored under `text` itself and is
// loaded again with `text` as the key.
inline MergedRecipient record_filled_with(const std::string& text) {
  return filled_with<MergedRecipient>(text);
}

// Records with every field drawn at random: texts of the lengths where an
// encoding of lengths changes (one, two and three bytes of length) with any
// byte value, NUL included; lists of such sizes; any carried version.
class RandomRecords {
 public:
  // A fixed seed makes a failing run repeatable, but only with the same standard library: the
  // engine's sequence is fixed by the C++ standard, whereas the way `uniform_int_distribution`
  // maps it to a range is not.
  explicit RandomRecords(std::uint64_t seed) : random_(seed) {}

  // Fields are drawn in the order `for_each_field` visits them, from one shared engine. Adding or
  // moving a field therefore changes the values drawn for the fields after it and for later
  // records.
  MergedRecipient record(std::string login) {
    MergedRecipient record{.github_login = std::move(login)};
    for_each_field(record, [&](std::string_view name, auto& member) {
      // The login is the key the record is loaded by, so it has to stay as the caller gave it.
      if (name != "github_login") {
        fill(member);
      }
    });
    return record;
  }

 private:
  // The `fill` overloads take non-const references, so a field's own type picks the overload
  // without conversion. A field of a type that has no overload here stops the build instead of
  // staying unfilled.
  void fill(std::string& text) {
    // With seven bits of the length in each byte, 127 and 16383 are the longest texts whose length
    // fits one and two bytes, and 128 and 16384 are the first to need one byte more.
    static constexpr auto kLengths =
        std::to_array<std::size_t>({0, 1, 15, 16, 126, 127, 128, 300, 16383, 16384});
    text.assign(kLengths.at(pick(kLengths.size())), '\0');
    for (char& byte : text) {
      // `pick(256)` yields 0 to 255, so the texts are arbitrary bytes and mostly not valid UTF-8.
      // A store that treats them as character data and converts or checks them would fail the
      // comparison.
      byte = static_cast<char>(pick(256));
    }
  }
  void fill(std::optional<std::string>& text) {
    // One text in three is absent. The others go through the string overload, whose lengths
    // include 0, so present but empty texts turn up as well.
    if (pick(3) == 0) {
      text.reset();
    } else {
      fill(text.emplace());
    }
  }
  void fill(std::vector<std::string>& list) {
    // The size 0 stands twice to make empty lists more frequent, two in seven. 127 and 128 lie on
    // either side of the step from one length byte to two.
    static constexpr auto kSizes = std::to_array<std::size_t>({0, 0, 1, 3, 127, 128, 200});
    list.resize(kSizes.at(pick(kSizes.size())));
    for (std::string& entry : list) {
      // A quarter of the entries are zero to two NUL bytes, the rest zero to 39 letters. Keeping
      // entries short keeps a list of 200 small, and both branches can give an empty entry, which
      // must not be dropped from the list.
      entry = pick(4) == 0 ? std::string(pick(3), '\0') : std::string(pick(40), 'e');
    }
  }
  void fill(bool& flag) { flag = pick(2) == 0; }
  // What a caller's record may carry; the store replaces it on every save.
  void fill(std::int64_t& version) {
    // None of these may influence the outcome: the round trip test expects the version to follow
    // from the number of saves, even when the record carries a negative number or `kMax`.
    static constexpr auto kVersions = std::to_array<std::int64_t>({0, 1, -1, kMin, kMax});
    version = kVersions.at(pick(kVersions.size()));
  }
  template <DescribedRecord Nested>
  void fill(Nested& nested) {
    // Field names are ignored at this level, so a nested field is always drawn, whatever it is
    // called; the exception for the login holds only for the outer record.
    for_each_field(nested, [&](std::string_view, auto& member) { fill(member); });
  }

  // Returns 0 to `count - 1`, both included. `count` must be at least 1: for 0 the subtraction
  // wraps round to the largest `std::size_t`, and the result would be useless as an index.
  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }

  // Shared by all draws of this object and moved on by each, so two records asked for in a row
  // differ even when they have the same login.
  std::mt19937_64 random_;
};

// Two recipients with links and items, some items inactive or dangling.
struct TwoRecipients {
  // The one link here with labels, a preferred value and an extra value. Because octocat's second
  // link has neither value, the snapshot's primary link and extra value do not depend on the order
  // in which a store lists the links. The negative stamp checks that the sign survives.
  RecipientLink octo_first{.link_id = "l1",
                           .recipient_key = "octocat",
                           .labels = {"x", "y"},
                           .preferred_value = "p1",
                           .extra_value = "e1",
                           .stamp = -5};
  // Leaves labels and both optional values at their defaults, so a load also has to return a link
  // with almost nothing set.
  RecipientLink octo_second{.link_id = "l2", .recipient_key = "octocat", .stamp = 2};
  RecipientLink hubot_link{.link_id = "l3", .recipient_key = "hubot"};
  // Names a recipient that has no record.
  RecipientLink orphan_link{.link_id = "l4", .recipient_key = "nobody"};
  // Has each field set to something recognisable, so a field lost or swapped on the way through
  // the store shows in the comparison.
  LinkedItem first_active{.item_id = "i1",
                          .link_id = "l1",
                          .label = "one",
                          .detail = "d",
                          .extra_value = "e",
                          .stamp = 11,
                          .active = true};
  // `active` is not given here. The tests count on it being false by default and expect this item
  // to be missing from octocat's load.
  LinkedItem first_inactive{.item_id = "i2", .link_id = "l1", .label = "two"};
  // The label is empty but the item is active, so it must still be returned: activity decides, not
  // whether there is a label to show.
  LinkedItem second_active{.item_id = "i3", .link_id = "l2", .label = "", .active = true};
  LinkedItem hubot_item{.item_id = "i4", .link_id = "l3", .label = "four", .active = true};
  // No link has the id "missing", so this item belongs to no recipient and must appear in no load,
  // although it is active.
  LinkedItem dangling_item{.item_id = "i5", .link_id = "missing", .label = "five", .active = true};

  // A failed `ASSERT_` returns from this function only, not from the test that called it. Callers
  // therefore wrap the call in `ASSERT_NO_FATAL_FAILURE`, so that they do not go on with a
  // half-filled store.
  template <typename Store>
  void put_into(Store& store) const {
    // An `std::expected` equals 1 only when it holds a value and that value is 1, so a refused
    // save fails here as surely as a wrong version. The store must not yet know either recipient.
    ASSERT_EQ(store.save_recipient(record_of("octocat"), 0), 1);
    ASSERT_EQ(store.save_recipient(record_of("hubot"), 0), 1);
    for (const RecipientLink& link : {octo_first, octo_second, hubot_link, orphan_link}) {
      store.put_link(link);
    }
    for (const LinkedItem& item :
         {first_active, first_inactive, second_active, hubot_item, dangling_item}) {
      store.put_item(item);
    }
  }
};

// The link has no preferred value, extra value or labels. It suits tests that look only at which
// links and items a load reaches.
inline RecipientLink link_of(std::string id, std::string recipient_key) {
  return RecipientLink{.link_id = std::move(id), .recipient_key = std::move(recipient_key)};
}

// Active unless told otherwise, the opposite of a `LinkedItem` whose `active` is left out. Pass
// false to make an item that loads must skip.
inline LinkedItem item_of(std::string id, std::string link_id, bool active = true) {
  return LinkedItem{.item_id = std::move(id), .link_id = std::move(link_id), .active = active};
}

// The ids of what a load returned, sorted.
inline std::vector<std::string> link_ids(const StoredRecipient& loaded) {
  // A store may list links in any order, so the ids are sorted before they are compared.
  // Duplicates are kept: a link returned twice gives two equal ids and fails the comparison.
  std::vector<std::string> ids;
  ids.reserve(loaded.links.size());
  for (const RecipientLink& each : loaded.links) {
    ids.push_back(each.link_id);
  }
  std::ranges::sort(ids);
  return ids;
}

inline std::vector<std::string> item_ids(const StoredRecipient& loaded) {
  // The order is that of the strings, by which "i10" would come before "i2". Expected lists have
  // to be written in that order.
  std::vector<std::string> ids;
  ids.reserve(loaded.items.size());
  for (const LinkedItem& each : loaded.items) {
    ids.push_back(each.item_id);
  }
  std::ranges::sort(ids);
  return ids;
}

// The discrepancy text that is expected in the snapshot of a merged record with a missing field.
// It is compared exactly, so a change to the wording on either side has to be made on both.
inline constexpr const char* kWarning = "Recipient data differs across providers or is incomplete";

}  // namespace service::contract

namespace service {

// The fixture holds no store. Each test creates its own `TypeParam`, which lets a loop have a
// fresh store on each pass and still keep to one harness at a time. The helpers are static and get
// the store passed in; as the base class depends on the template parameter, tests must name them
// through `TestFixture::`.
template <typename Harness>
class StoreContract : public ::testing::Test {
 protected:
  // Saves `record` as a new recipient.
  static void save_new(Harness& store, MergedRecipient record) {
    // Quotes version 0 and expects 1, so the login must not have a record yet. A failure ends this
    // helper and marks the test as failed, but the calling test carries on.
    ASSERT_EQ(store.save_recipient(std::move(record), 0), 1);
  }

  // The snapshot of `key`, which must be found.
  static RecipientSnapshot snapshot_of(Harness& store, std::string_view key) {
    // The error is read only when the expectation fails, because the streamed part of the macro is
    // evaluated on failure alone. That matters, since `error()` may not be called on a result that
    // holds a value.
    auto snapshot = store.snapshot(key);
    EXPECT_TRUE(snapshot.has_value()) << "snapshot: " << snapshot.error();
    // On failure the caller gets a default snapshot, so the test runs on and reports its other
    // expectations instead of reading a value that is not there.
    return std::move(snapshot).value_or(RecipientSnapshot{});
  }

  static void expect_not_found(Harness& store, std::string_view key, std::string_view message,
                               std::string_view debug) {
    // The assertion on `has_value()` has to come first: the checks after it call `error()`, which
    // is valid only when there is no value.
    const auto snapshot = store.snapshot(key);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error().kind(), ServiceError::Kind::NotFound);
    EXPECT_EQ(snapshot.error().message(), message);
    // The message carries the key as it is, whereas the debug form puts the message in quotes and
    // escapes it. Both are passed in by the caller, so neither is derived from the other here.
    EXPECT_EQ(support::debug_form(snapshot.error()), debug);
  }
};

// Has to stand after the fixture and before the first `TYPED_TEST_P`, which relies on what this
// macro declares.
TYPED_TEST_SUITE_P(StoreContract);

// ---- Versioned save -------------------------------------------------------

TYPED_TEST_P(StoreContract, NewStoreHoldsNothing) {
  // With a harness that reuses one database this also shows whether construction really emptied
  // it: "octocat" is the login most tests save, and "gh-1" is the id that `record_of` gives its
  // records.
  TypeParam store;
  for (const char* key : {"octocat", "", "gh-1"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(store.load_recipient(key), std::nullopt);
    EXPECT_THAT(store.load_conflict_notes(key), ::testing::IsEmpty());
  }
}

// There is nothing to compare a quoted version with when the key is new, so any number is accepted
// and the count starts at 1. Quoting `kMax` must not lead to an overflow, nor quoting 5 to version
// 6.
TYPED_TEST_P(StoreContract, FirstSaveIsVersionOneWhateverIsQuotedOrCarried) {
  using contract::record_of;
  TypeParam store;
  const std::vector<std::int64_t> quoted = {0, 1, 5, -1, contract::kMax, contract::kMin};
  for (const std::int64_t expected_version : quoted) {
    SCOPED_TRACE(expected_version);
    // Each quoted version gets a key of its own, such as "octocat5" or "octocat-1", so each save
    // in the loop is a first save although the store is shared.
    const std::string key = "octocat" + std::to_string(expected_version);
    // The record carries 42 while the quoted version varies, so a store that kept either number in
    // place of 1 would be noticed.
    EXPECT_EQ(store.save_recipient(record_of(key, "o1", 42), expected_version), 1);
    const auto loaded = store.load_recipient(key);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->record, contract::stored_as(record_of(key), 1));
    EXPECT_THAT(loaded->links, ::testing::IsEmpty());
    EXPECT_THAT(loaded->items, ::testing::IsEmpty());
  }
}

// Goes through three accepted saves, 0 to 1, 1 to 2 and 2 to 3, while the order id changes from
// "o1" to absent to "o3". A store that wrote only the fields present would keep "o1" after the
// second save.
TYPED_TEST_P(StoreContract, SaveQuotingTheStoredVersionReplacesTheRecordWholeAtVersionPlusOne) {
  using contract::record_of;
  using contract::stored_as;
  TypeParam store;
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o1"), 0), 1);
  // The carried version is overwritten, and the absent order id stays absent.
  ASSERT_EQ(store.save_recipient(record_of("octocat", std::nullopt, 99), 1), 2);
  EXPECT_EQ(store.load_recipient("octocat")->record,
            stored_as(record_of("octocat", std::nullopt), 2));

  // The text that was cleared by the save before can be set again, and the version goes on from 2
  // rather than starting anew.
  EXPECT_EQ(store.save_recipient(record_of("octocat", "o3"), 2), 3);
  EXPECT_EQ(store.load_recipient("octocat")->record, stored_as(record_of("octocat", "o3"), 3));
}

// Sets up a link, an item and a note besides the record, so that the comparison after each refusal
// covers everything the store holds for the recipient.
TYPED_TEST_P(StoreContract, SaveQuotingAnotherVersionIsRefusedWithBothAndChangesNothing) {
  using contract::record_of;
  using contract::stored_as;
  TypeParam store;
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o1"), 0), 1);
  store.put_link({.link_id = "l1", .recipient_key = "octocat", .preferred_value = "p"});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "one", .active = true});
  store.store_conflict_notes("octocat", {contract::note_of("octocat", "kept")});
  // There is one link and one item, so the whole loaded value can be compared directly; the order
  // of the lists cannot differ between two loads.
  const auto before = store.load_recipient("octocat");

  // The stored version 1 is the one value left out. 0 is what a caller quotes for a new recipient
  // and 2 is the version the next save would give, so neither may pass as a near match.
  const std::vector<std::int64_t> quoted = {0, 2, -1, contract::kMax, contract::kMin};
  for (const std::int64_t expected_version : quoted) {
    SCOPED_TRACE(expected_version);
    const auto refused = store.save_recipient(record_of("octocat", "o2"), expected_version);
    ASSERT_FALSE(refused.has_value());
    // The error has to hand back the number the caller quoted, unchanged even at `kMin`, together
    // with the stored version, which stays 1 throughout the loop.
    EXPECT_EQ(refused.error(),
              (VersionConflict{.expected_version = expected_version, .current_version = 1}));
    EXPECT_EQ(store.load_recipient("octocat"), before);
    EXPECT_THAT(store.load_conflict_notes("octocat"),
                ::testing::ElementsAre(contract::note_of("octocat", "kept")));
  }
  // The refusals did not count as saves.
  EXPECT_EQ(store.save_recipient(record_of("octocat", "o2"), 1), 2);
  EXPECT_EQ(store.load_recipient("octocat")->record, stored_as(record_of("octocat", "o2"), 2));
}

// A store that compared the quoted version with the one inside the incoming record, rather than
// with the stored one, would accept these saves, because the two numbers agree here.
TYPED_TEST_P(StoreContract, QuotingTheVersionTheRecordCarriesIsNoWayPastTheCheck) {
  using contract::record_of;
  TypeParam store;
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o1"), 0), 1);
  const auto before = store.load_recipient("octocat");
  for (const std::int64_t carried : {contract::kMin, std::int64_t{-1}, contract::kMax}) {
    SCOPED_TRACE(carried);
    // Comparing with `std::unexpected` checks in one step that the save was refused and that the
    // error holds exactly these two versions.
    EXPECT_EQ(store.save_recipient(record_of("octocat", "o2", carried), carried),
              std::unexpected(VersionConflict{.expected_version = carried, .current_version = 1}));
    EXPECT_EQ(store.load_recipient("octocat"), before);
  }
  // The carried `kMax` is harmless once the stored version 1 is quoted: the new version is 1 + 1,
  // not counted on from the number in the record.
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o2", contract::kMax), 1), 2);
  EXPECT_EQ(store.load_recipient("octocat")->record.version, 2);
}

TYPED_TEST_P(StoreContract, ConflictReportsTheCurrentVersionAfterSeveralSaves) {
  using contract::record_of;
  TypeParam store;
  ASSERT_EQ(store.save_recipient(record_of("octocat"), 0), 1);
  ASSERT_EQ(store.save_recipient(record_of("octocat"), 1), 2);
  ASSERT_EQ(store.save_recipient(record_of("octocat"), 2), 3);

  // Version 1 was a valid quote for the second save but is out of date now. The error must name 3,
  // so a store cannot get by with reporting one more than was quoted.
  const auto refused = store.save_recipient(record_of("octocat"), 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (VersionConflict{.expected_version = 1, .current_version = 3}));
}

// A database column whose collation ignores letter case or trailing blanks would merge some of
// these keys, so such a store has to compare them byte by byte.
TYPED_TEST_P(StoreContract, KeysDifferingInLetterCaseOrBlanksAreDifferentRecipients) {
  using contract::record_of;
  using contract::stored_as;
  TypeParam store;
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o1"), 0), 1);
  // Both saves quote 0 and give 1. Were the two spellings one key, this save would quote 0 against
  // the stored version 1 and be refused.
  ASSERT_EQ(store.save_recipient(record_of("Octocat", "o2"), 0), 1);

  EXPECT_EQ(store.load_recipient("octocat")->record, stored_as(record_of("octocat", "o1"), 1));
  EXPECT_EQ(store.load_recipient("Octocat")->record, stored_as(record_of("Octocat", "o2"), 1));
  // Covers another letter case, a blank on either end and a mere prefix, so neither trimming nor a
  // prefix match would go unnoticed.
  for (const char* other : {"OCTOCAT", "octocat ", " octocat", "octo"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(store.load_recipient(other), std::nullopt);
  }
}

// ---- Conflict notes ---------------------------------------------------------

TYPED_TEST_P(StoreContract, ConflictNotesAreReplacedWholeAndKeptApartFromRecords) {
  using contract::note_of;
  using ::testing::ElementsAre;
  TypeParam store;
  // The second note has an absent provider value and an empty stored value. `ElementsAre` also
  // fixes the order, so notes have to come back in the sequence in which they were given.
  store.store_conflict_notes("octocat",
                             {note_of("octocat", "first"), note_of("octocat", "second", {}, "")});
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ElementsAre(note_of("octocat", "first"), note_of("octocat", "second", {}, "")));
  // Notes alone do not make a recipient.
  EXPECT_EQ(store.load_recipient("octocat"), std::nullopt);

  // Two notes are replaced by one. A store that overwrote notes position by position would still
  // return "second" after it.
  store.store_conflict_notes("octocat", {note_of("octocat", "third", std::nullopt)});
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ElementsAre(note_of("octocat", "third", std::nullopt)));

  // Notes are kept under the exact key, like records, so writing those of "Octocat" leaves those
  // of "octocat" alone.
  store.store_conflict_notes("Octocat", {note_of("Octocat", "other")});
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ElementsAre(note_of("octocat", "third", std::nullopt)));

  // An empty list replaces too.
  store.store_conflict_notes("octocat", {});
  EXPECT_THAT(store.load_conflict_notes("octocat"), ::testing::IsEmpty());
  EXPECT_THAT(store.load_conflict_notes("Octocat"), ElementsAre(note_of("Octocat", "other")));
}

// A save without a notes argument must leave the notes untouched. This matters for a store that
// keeps both in one row or entry and writes it afresh on each save.
TYPED_TEST_P(StoreContract, ConflictNotesOfARecordSurviveItsSaves) {
  using contract::record_of;
  TypeParam store;
  ASSERT_EQ(store.save_recipient(record_of("octocat"), 0), 1);
  store.store_conflict_notes("octocat", {contract::note_of("octocat", "kept")});
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o2"), 1), 2);
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ::testing::ElementsAre(contract::note_of("octocat", "kept")));
}

// ---- Saves with notes -------------------------------------------------------

TYPED_TEST_P(StoreContract, SaveWithNotesReplacesTheNotesWithTheRecord) {
  using contract::note_of;
  using contract::record_of;
  using contract::stored_as;
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  TypeParam store;
  // Notes kept before the recipient's first save are replaced by it.
  store.store_conflict_notes("octocat", {note_of("octocat", "before")});
  // Hubot's note stays as a control: the saves below are for octocat, and the end of the test
  // checks that none of them reached it.
  store.store_conflict_notes("hubot", {note_of("hubot", "other")});
  // The notes argument is a list of two, which must push out the note "before" rather than be
  // added to it.
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o1"), 0,
                                 std::vector{note_of("octocat", "first"), note_of("octocat", "2")}),
            1);
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ElementsAre(note_of("octocat", "first"), note_of("octocat", "2")));

  // No notes given: the notes stay as they are.
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o2"), 1, std::nullopt), 2);
  // An absent list and an empty one mean different things: `std::nullopt` keeps the two notes
  // here, while the empty vector in the next save deletes them.
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ElementsAre(note_of("octocat", "first"), note_of("octocat", "2")));

  // An empty list replaces too.
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o3"), 2, std::vector<ConflictNote>{}), 3);
  EXPECT_THAT(store.load_conflict_notes("octocat"), IsEmpty());
  // After the list was emptied a save can fill it again, here with a note whose provider value is
  // absent and whose stored value is empty.
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o4"), 3,
                                 std::vector{note_of("octocat", "fourth", std::nullopt, "")}),
            4);
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ElementsAre(note_of("octocat", "fourth", std::nullopt, "")));
  EXPECT_EQ(store.load_recipient("octocat")->record, stored_as(record_of("octocat", "o4"), 4));

  // Only the saved recipient's notes change.
  EXPECT_THAT(store.load_conflict_notes("hubot"), ElementsAre(note_of("hubot", "other")));
  EXPECT_EQ(store.load_recipient("hubot"), std::nullopt);
}

// The record and its notes have to be refused as one. A store that wrote the notes before checking
// the version would fail here, either by losing "kept" or by returning "refused".
TYPED_TEST_P(StoreContract, RefusedSaveWithNotesKeepsTheRecordAndTheNotes) {
  using contract::note_of;
  using contract::record_of;
  TypeParam store;
  // Two saves bring the record to version 2 while the note dates from the first. That way 1, a
  // version that was valid before, can be among the refused quotes.
  ASSERT_EQ(
      store.save_recipient(record_of("octocat", "o1"), 0, std::vector{note_of("octocat", "kept")}),
      1);
  ASSERT_EQ(store.save_recipient(record_of("octocat", "o2"), 1, std::nullopt), 2);
  const auto before = store.load_recipient("octocat");

  // Leaves out only the stored version 2. Each number is tried with an empty list and with one
  // note, which makes twelve refused saves against the same unchanged state.
  const std::vector<std::int64_t> quoted = {0, 1, 3, -1, contract::kMax, contract::kMin};
  for (const std::int64_t expected_version : quoted) {
    // `notes` is a copy for each pass, because the save below moves it away.
    for (std::vector<ConflictNote> notes :
         {std::vector<ConflictNote>{}, std::vector{note_of("octocat", "refused")}}) {
      // The trace text reads `notes.empty()` before the list is moved into the save, as its state
      // after the move could not be relied on.
      SCOPED_TRACE(std::to_string(expected_version) + (notes.empty() ? ", no notes" : ", a note"));
      EXPECT_EQ(
          store.save_recipient(record_of("octocat", "o3"), expected_version, std::move(notes)),
          std::unexpected(
              VersionConflict{.expected_version = expected_version, .current_version = 2}));
      EXPECT_EQ(store.load_recipient("octocat"), before);
      EXPECT_THAT(store.load_conflict_notes("octocat"),
                  ::testing::ElementsAre(note_of("octocat", "kept")));
    }
  }
}

// ---- Loads ------------------------------------------------------------------

TYPED_TEST_P(StoreContract, LoadedCopiesAreIndependentOfTheStore) {
  // Changes nearly everything a load can hand out and then loads again. A store that kept its data
  // in memory and shared it with the caller would show the changes.
  TypeParam store;
  ASSERT_EQ(store.save_recipient(contract::record_of("octocat"), 0), 1);
  store.put_link({.link_id = "l1", .recipient_key = "octocat", .labels = {"a"}});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "first", .active = true});
  store.store_conflict_notes("octocat", {contract::note_of("octocat", "kept")});

  auto loaded = store.load_recipient("octocat");
  ASSERT_TRUE(loaded.has_value());
  // Has to be copied before the edits below, since it is what the second load is compared with.
  const StoredRecipient before = *loaded;
  loaded->record.github_login = "changed";
  loaded->record.missing_fields.clear();
  loaded->record.version = 9;
  // Edits inside a link and an item come before the list of links is cleared, so both changes to
  // elements and changes to the list itself are tried.
  loaded->links.front().labels.emplace_back("changed");
  loaded->links.front().recipient_key = "hubot";
  loaded->items.front().label = "changed";
  loaded->items.front().active = false;
  loaded->links.clear();
  auto notes = store.load_conflict_notes("octocat");
  notes.front().message = "changed";

  EXPECT_EQ(store.load_recipient("octocat"), before);
  EXPECT_THAT(store.load_conflict_notes("octocat"),
              ::testing::ElementsAre(contract::note_of("octocat", "kept")));
}

TYPED_TEST_P(StoreContract, LoadReturnsTheRecipientsLinksAndTheirActiveItemsOnly) {
  using ::testing::ElementsAre;
  using ::testing::UnorderedElementsAre;
  // Follows the path a load takes: from the key to the links naming it, and from those links to
  // their active items. Octocat thus gets l1 and l2 with i1 and i3, while i2 is inactive, i4
  // belongs to hubot and i5 has no link.
  TypeParam store;
  const contract::TwoRecipients given;
  ASSERT_NO_FATAL_FAILURE(given.put_into(store));

  const auto octocat = store.load_recipient("octocat");
  ASSERT_TRUE(octocat.has_value());
  EXPECT_EQ(octocat->record, contract::stored_as(contract::record_of("octocat"), 1));
  // The order of links and items is left to the store, so it is not compared; the count is, since
  // the matcher allows neither missing nor extra elements.
  EXPECT_THAT(octocat->links, UnorderedElementsAre(given.octo_first, given.octo_second));
  EXPECT_THAT(octocat->items, UnorderedElementsAre(given.first_active, given.second_active));

  const auto hubot = store.load_recipient("hubot");
  ASSERT_TRUE(hubot.has_value());
  EXPECT_THAT(hubot->links, ElementsAre(given.hubot_link));
  EXPECT_THAT(hubot->items, ElementsAre(given.hubot_item));

  // Links naming a key without a record do not make a recipient of it.
  EXPECT_EQ(store.load_recipient("nobody"), std::nullopt);
}

// Items belong to a recipient only by way of a link. The other recipients' links and items are
// present as well, so a load that finds no links must not fall back to returning items unfiltered.
TYPED_TEST_P(StoreContract, RecipientWithoutLinksGetsNoItems) {
  TypeParam store;
  const contract::TwoRecipients given;
  ASSERT_NO_FATAL_FAILURE(given.put_into(store));
  ASSERT_EQ(store.save_recipient(contract::record_of("monalisa"), 0), 1);
  // An active item whose link id happens to equal the recipient key.
  store.put_item({.item_id = "i6", .link_id = "monalisa", .label = "six", .active = true});

  const auto loaded = store.load_recipient("monalisa");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_THAT(loaded->links, ::testing::IsEmpty());
  EXPECT_THAT(loaded->items, ::testing::IsEmpty());
}

// ---- Link and item writers --------------------------------------------------

TYPED_TEST_P(StoreContract, PutReplacesByIdAndRemoveTakesOutOnce) {
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  using ::testing::UnorderedElementsAre;
  // Works through one store step by step, so each check depends on the writes before it; inserting
  // a write changes what the later loads must return.
  TypeParam store;
  const contract::TwoRecipients given;
  ASSERT_NO_FATAL_FAILURE(given.put_into(store));
  // Moving link l2 to hubot takes its item along.
  const RecipientLink moved{.link_id = "l2", .recipient_key = "hubot", .labels = {"moved"}};
  store.put_link(moved);
  // Item i1 becomes inactive, item i2 active.
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "one"});
  const LinkedItem activated{.item_id = "i2", .link_id = "l1", .label = "two", .active = true};
  store.put_item(activated);

  const auto octocat = store.load_recipient("octocat");
  ASSERT_TRUE(octocat.has_value());
  EXPECT_THAT(octocat->links, ElementsAre(given.octo_first));
  // Link l1 still has both items, but they have changed roles: i1 was put without `active` and
  // drops out, i2 is returned instead.
  EXPECT_THAT(octocat->items, ElementsAre(activated));
  const auto hubot = store.load_recipient("hubot");
  ASSERT_TRUE(hubot.has_value());
  EXPECT_THAT(hubot->links, UnorderedElementsAre(given.hubot_link, moved));
  // Hubot now has l3 and l2, and with l2 comes i3, though that item itself was never written
  // again.
  EXPECT_THAT(hubot->items, UnorderedElementsAre(given.hubot_item, given.second_active));

  // The return value tells whether something was removed: true the first time, false for the id
  // that is now gone. "I2" must miss as well, because item ids are compared with letter case.
  EXPECT_TRUE(store.remove_item("i4"));
  EXPECT_FALSE(store.remove_item("i4"));
  EXPECT_FALSE(store.remove_item("I2"));
  EXPECT_TRUE(store.remove_link("l1"));
  EXPECT_FALSE(store.remove_link("l1"));
  EXPECT_FALSE(store.remove_link("missing"));

  // Item i2 outlives its link but is no longer reachable.
  const auto after = store.load_recipient("octocat");
  ASSERT_TRUE(after.has_value());
  EXPECT_THAT(after->links, IsEmpty());
  EXPECT_THAT(after->items, IsEmpty());
  // Item i4 was removed and l2 still belongs to hubot, so i3 is what is left.
  EXPECT_THAT(store.load_recipient("hubot")->items, ElementsAre(given.second_active));

  // Putting the link again brings its surviving item back.
  store.put_link(given.octo_first);
  // Only i2 returns. Item i1 also still names l1, but it was made inactive above and stays so.
  EXPECT_THAT(store.load_recipient("octocat")->items, ElementsAre(activated));
}

TYPED_TEST_P(StoreContract, LoadReturnsTheLinksAndActiveItemsTheWritesLeft) {
  using contract::item_of;
  using contract::link_of;
  // `writes` is a plain function pointer, so the lambdas may not capture anything; they get the
  // store as their argument.
  struct Scenario {
    const char* name = "";
    void (*writes)(TypeParam&) = nullptr;
    // What a load of "octocat" returns, ids sorted.
    std::vector<std::string> link_ids;
    // Has to be written in ascending order, because it is compared with the sorted ids of the
    // load.
    std::vector<std::string> item_ids;
  };
  // Each scenario starts from a store in which "octocat" is saved and has no links or items. These
  // are the cases that go wrong when a store keeps an index from recipients to links or from links
  // to items and does not update it on a later write.
  const std::vector<Scenario> scenarios = {
      {"a link put again with another recipient key leaves the first recipient",
       [](TypeParam& store) {
         store.put_link(link_of("l1", "octocat"));
         store.put_item(item_of("i1", "l1"));
         // The second put must also take l1 away from octocat. If it merely added l1 to hubot,
         // octocat's load would still return the link.
         store.put_link(link_of("l1", "hubot"));
       },
       {},
       {}},
      {"a link put again with this recipient's key joins it with its items",
       [](TypeParam& store) {
         store.put_link(link_of("l1", "hubot"));
         store.put_item(item_of("i1", "l1"));
         store.put_link(link_of("l1", "octocat"));
       },
       {"l1"},
       {"i1"}},
      {"an item put again with another link id moves to that link",
       [](TypeParam& store) {
         store.put_link(link_of("l1", "octocat"));
         store.put_link(link_of("l2", "hubot"));
         store.put_item(item_of("i1", "l2"));
         store.put_item(item_of("i2", "l1"));
         // Item i2 leaves octocat's link for l2, and the next line brings i1 the other way, so
         // octocat ends up with i1 alone.
         store.put_item(item_of("i2", "l2"));
         store.put_item(item_of("i1", "l1"));
       },
       {"l1"},
       {"i1"}},
      {"an item made inactive is no longer returned, made active again it is",
       [](TypeParam& store) {
         store.put_link(link_of("l1", "octocat"));
         store.put_item(item_of("i1", "l1"));
         store.put_item(item_of("i2", "l1"));
         // Both items are made inactive, and only i2 is made active again afterwards. The item
         // that stays inactive shows that activity is kept for each item, not for the link.
         store.put_item(item_of("i1", "l1", false));
         store.put_item(item_of("i2", "l1", false));
         store.put_item(item_of("i2", "l1"));
       },
       {"l1"},
       {"i2"}},
      {"items put before their link are returned once the link arrives",
       [](TypeParam& store) {
         // An item may name a link that does not exist yet. The store has to accept and keep it,
         // and the link's arrival then makes the active one reachable.
         store.put_item(item_of("i1", "l1"));
         store.put_item(item_of("i2", "l1", false));
         store.put_link(link_of("l1", "octocat"));
       },
       {"l1"},
       {"i1"}},
      {"a removed link takes its items out of the load, not out of the store",
       [](TypeParam& store) {
         store.put_link(link_of("l1", "octocat"));
         store.put_link(link_of("l2", "octocat"));
         store.put_item(item_of("i1", "l1"));
         store.put_item(item_of("i2", "l2"));
         // Removing l1 leaves octocat with l2 and i2. The second call finds nothing left to remove
         // and must say so.
         EXPECT_TRUE(store.remove_link("l1"));
         EXPECT_FALSE(store.remove_link("l1"));
       },
       {"l2"},
       {"i2"}},
      {"a link put again after its removal brings its items back",
       [](TypeParam& store) {
         store.put_link(link_of("l1", "octocat"));
         store.put_item(item_of("i1", "l1"));
         // The item is not written again after this point, so its return in the load proves that
         // removing the link did not delete it.
         EXPECT_TRUE(store.remove_link("l1"));
         store.put_link(link_of("l1", "octocat"));
       },
       {"l1"},
       {"i1"}},
      {"removed items are gone, inactive ones included",
       [](TypeParam& store) {
         store.put_link(link_of("l1", "octocat"));
         store.put_item(item_of("i1", "l1"));
         store.put_item(item_of("i2", "l1", false));
         store.put_item(item_of("i3", "l1"));
         EXPECT_TRUE(store.remove_item("i1"));
         // An inactive item is invisible to loads, yet it exists and its removal reports true; the
         // repeated call then reports false.
         EXPECT_TRUE(store.remove_item("i2"));
         EXPECT_FALSE(store.remove_item("i2"));
       },
       {"l1"},
       {"i3"}},
      {"keys that differ in case or by a blank are other recipients",
       [](TypeParam& store) {
         // The three links differ in their recipient keys only by a capital letter or a trailing
         // blank. Just l3 names "octocat" exactly, so i1 on l1 must not be returned.
         store.put_link(link_of("l1", "Octocat"));
         store.put_link(link_of("l2", "octocat "));
         store.put_link(link_of("l3", "octocat"));
         store.put_item(item_of("i1", "l1"));
         store.put_item(item_of("i3", "l3"));
       },
       {"l3"},
       {"i3"}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A fresh store for each scenario, as they all reuse the ids l1, i1 and so on. The one before
    // is destroyed at the end of its pass, so no two exist at once.
    TypeParam store;
    ASSERT_EQ(store.save_recipient(MergedRecipient{.github_login = "octocat"}, 0), 1);
    scenario.writes(store);
    const std::optional<StoredRecipient> loaded = store.load_recipient("octocat");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(contract::link_ids(*loaded), scenario.link_ids);
    EXPECT_EQ(contract::item_ids(*loaded), scenario.item_ids);
  }
}

// ---- Byte strings -----------------------------------------------------------

TYPED_TEST_P(StoreContract, KeysAndTextsRoundTripByteForByte) {
  using ::testing::ElementsAre;
  // One unusual text at a time is used for all keys and texts at once. The link id, the recipient
  // key and the item's link id are then equal, which is what joins the link to the record and the
  // item to the link.
  for (const support::UnusualText& unusual : support::unusual_texts()) {
    SCOPED_TRACE(unusual.name);
    const std::string& text = unusual.text;
    TypeParam store;
    const auto link = contract::filled_with<RecipientLink>(text);
    const auto item = contract::filled_with<LinkedItem>(text);
    const std::vector<ConflictNote> notes = {contract::filled_with<ConflictNote>(text)};
    ASSERT_EQ(store.save_recipient(contract::record_filled_with(text), 0), 1);
    store.put_link(link);
    store.put_item(item);
    store.store_conflict_notes(text, notes);

    const std::optional<StoredRecipient> loaded = store.load_recipient(text);
    ASSERT_TRUE(loaded.has_value());
    // Compared inside `EXPECT_TRUE`, so a failure reports the expression and not the values; the
    // trace above names the text that was in use.
    EXPECT_TRUE(loaded->record == contract::stored_as(contract::record_filled_with(text), 1));
    EXPECT_TRUE(loaded->links == std::vector{link});
    // The item can be in the load only if it is active, so this also depends on `filled_with`
    // setting the flag.
    EXPECT_TRUE(loaded->items == std::vector{item});
    EXPECT_TRUE(store.load_conflict_notes(text) == notes);

    // Keys close to the stored one must find neither a record nor notes, which shows that the key
    // was not cut short or altered before the lookup.
    for (const std::string& miss : support::near_misses(text)) {
      EXPECT_FALSE(store.load_recipient(miss).has_value());
      EXPECT_TRUE(store.load_conflict_notes(miss).empty());
    }
    // Getting 2 proves that the save found the existing record by this key. Had the key been
    // changed on the way, the save would have counted as a first one and returned 1.
    EXPECT_EQ(store.save_recipient(contract::record_filled_with(text), 1), 2);
    EXPECT_TRUE(store.remove_item(text));
    EXPECT_TRUE(store.remove_link(text));
  }
}

TYPED_TEST_P(StoreContract, SnapshotCopiesTextsAndNotFoundNamesTheKeyAsGiven) {
  // Each text field holds the same value, so these checks show that the texts arrive unaltered,
  // not which field each of them is taken from.
  for (const support::UnusualText& unusual : support::unusual_texts()) {
    SCOPED_TRACE(unusual.name);
    const std::string& text = unusual.text;
    TypeParam store;
    ASSERT_EQ(store.save_recipient(contract::record_filled_with(text), 0), 1);
    const auto snapshot = store.snapshot(text);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->github_login == text);
    EXPECT_TRUE(snapshot->display_name == text);
    EXPECT_TRUE(snapshot->discrepancy_message == text);
    EXPECT_TRUE(snapshot->missing_fields == std::vector{text});
    EXPECT_TRUE(snapshot->incomplete);
    EXPECT_FALSE(snapshot->stale);

    for (const std::string& miss : support::near_misses(text)) {
      const auto missing = store.snapshot(miss);
      ASSERT_FALSE(missing.has_value());
      EXPECT_EQ(missing.error().kind(), ServiceError::Kind::NotFound);
      // The key stands in the message unescaped and complete. Building the expected text with
      // `std::string` keeps any NUL bytes in it, which a C string would end at.
      EXPECT_TRUE(missing.error().message() == "recipient " + miss + " not found");
    }
  }
}

TYPED_TEST_P(StoreContract, EveryFieldComesBackAsSavedThroughFirstSavesAndReplacements) {
  // The seed is fixed, so the records are the same on each run with a given standard library.
  contract::RandomRecords records(7);
  TypeParam store;
  // The length 10 has to be given, since a string made from the literal alone would end at the NUL
  // after three characters. The empty login is a key like any other.
  const std::vector<std::string> logins = {"octocat", "", std::string("nul\0inside", 10),
                                           std::string(200, 'L')};
  // Each login is saved once in each round, so `round` is also its stored version: round 0 is the
  // first save and gives 1, round 49 quotes 49 and gives 50.
  for (int round = 0; round < 50; ++round) {
    for (const std::string& login : logins) {
      SCOPED_TRACE("round " + std::to_string(round) + ", login of " + std::to_string(login.size()) +
                   " bytes");
      // A new draw replaces the whole record. A text of 16384 bytes may be followed by an absent
      // one, or a list of 200 by an empty one, so leftovers from the round before would show.
      MergedRecipient saved = records.record(login);
      ASSERT_EQ(store.save_recipient(saved, round), round + 1);
      // The carried version was random; this is the one field in which the stored record may
      // differ from the one passed in.
      saved.version = round + 1;
      const std::optional<StoredRecipient> loaded = store.load_recipient(login);
      ASSERT_TRUE(loaded.has_value());
      EXPECT_EQ(loaded->record, saved);
    }
  }
}

TYPED_TEST_P(StoreContract, AbsentAndEmptyTextsStayApart) {
  TypeParam store;
  const MergedRecipient absent{.github_login = "absent"};
  // Fills the texts with "", so they are present but empty, then gives the record a login of its
  // own so that it can lie beside the other two in one store.
  auto empty = contract::filled_with<MergedRecipient>("");
  empty.github_login = "empty";
  // Strings made only of NUL bytes sit next to empty ones. A store that took the length up to the
  // first NUL would turn the one into the other.
  const MergedRecipient nul_bytes{.github_login = "nul-bytes",
                                  .github_id = std::string(1, '\0'),
                                  .discrepancy = {.detected = true, .message = ""},
                                  .profile_text_8 = std::string(3, '\0'),
                                  .profile_list_2 = {std::string(2, '\0'), ""}};
  const RecipientLink absent_link{.link_id = "l-absent", .recipient_key = "absent"};
  auto empty_link = contract::filled_with<RecipientLink>("");
  empty_link.link_id = "l-empty";
  empty_link.recipient_key = "empty";
  const LinkedItem absent_item{.item_id = "i-absent", .link_id = "l-absent", .active = true};
  auto empty_item = contract::filled_with<LinkedItem>("");
  empty_item.item_id = "i-empty";
  empty_item.link_id = "l-empty";
  const ConflictNote absent_note{.recipient = "absent"};
  auto empty_note = contract::filled_with<ConflictNote>("");
  empty_note.recipient = "empty";

  // All three records lie in the same store, so a mix-up between them would be noticed too.
  for (const MergedRecipient& record : {absent, empty, nul_bytes}) {
    ASSERT_EQ(store.save_recipient(record, 0), 1);
  }
  store.put_link(absent_link);
  store.put_link(empty_link);
  store.put_item(absent_item);
  store.put_item(empty_item);
  store.store_conflict_notes("absent", {absent_note});
  store.store_conflict_notes("empty", {empty_note});

  // Compares the complete value, in the order record, links, items. The link and the item have
  // nothing set beyond their ids and keys and the active flag, and the absent values must not come
  // back as empty texts.
  EXPECT_EQ(store.load_recipient("absent"),
            (StoredRecipient{contract::stored_as(absent, 1), {absent_link}, {absent_item}}));
  EXPECT_EQ(store.load_recipient("empty"),
            (StoredRecipient{contract::stored_as(empty, 1), {empty_link}, {empty_item}}));
  // No link or item was put for this key, so both lists have to be empty.
  EXPECT_EQ(store.load_recipient("nul-bytes"),
            (StoredRecipient{.record = contract::stored_as(nul_bytes, 1)}));
  EXPECT_THAT(store.load_conflict_notes("absent"), ::testing::ElementsAre(absent_note));
  EXPECT_THAT(store.load_conflict_notes("empty"), ::testing::ElementsAre(empty_note));
}

TYPED_TEST_P(StoreContract, LongListsAndExtremeStampsRoundTrip) {
  // Large enough to go past limits that short lists never meet, such as a fixed buffer or a count
  // kept in one byte.
  constexpr int kEntries = 10'000;
  TypeParam store;
  MergedRecipient record{.github_login = "octocat"};
  RecipientLink link{.link_id = "l1", .recipient_key = "octocat", .stamp = contract::kMin};
  std::vector<ConflictNote> notes;
  for (int entry = 0; entry < kEntries; ++entry) {
    // The entries are numbered, so one that is lost, repeated or out of place makes the lists
    // differ.
    record.missing_fields.push_back("field " + std::to_string(entry));
    record.profile_list_1.push_back(std::to_string(entry));
    link.labels.push_back("label " + std::to_string(entry));
    notes.push_back(contract::note_of("octocat", "note " + std::to_string(entry)));
  }
  // The item has the largest stamp and the link the smallest, so both ends of the signed range
  // have to survive storage.
  const LinkedItem item{.item_id = "i1", .link_id = "l1", .stamp = contract::kMax, .active = true};
  ASSERT_EQ(store.save_recipient(record, 0), 1);
  store.put_link(link);
  store.put_item(item);
  store.store_conflict_notes("octocat", notes);

  const auto loaded = store.load_recipient("octocat");
  ASSERT_TRUE(loaded.has_value());
  // `EXPECT_TRUE` reports just the expression on a failure, which spares the output the lists of
  // 10,000 entries.
  EXPECT_TRUE(*loaded == (StoredRecipient{contract::stored_as(record, 1), {link}, {item}}));
  EXPECT_TRUE(store.load_conflict_notes("octocat") == notes);
}

// ---- The snapshot over the store --------------------------------------------

TYPED_TEST_P(StoreContract, IncompleteMergedRecipientShowsItsDiscrepancyInTheSnapshot) {
  using ::testing::IsEmpty;
  TypeParam store;
  // The record comes from the real merge rather than from a helper, so this follows the whole path
  // from provider data through the store to the snapshot. The customer data names its own id as
  // missing, and the shipment is left empty.
  const MergeResult result = merge_recipient(MergeInput{
      .github = {.github_id = "gh-1",
                 .discord_username = "octo",
                 .profile_text_1 = "1",
                 .github_login = "octocat"},
      .shopify_customer = {.github_login = "octocat",
                           .github_id = "gh-1",
                           .missing_fields = {"shopify_customer_id"}},
      .shopify_shipment = {},
  });
  ASSERT_EQ(store.save_recipient(result.record, 0), 1);
  // Stored under the login of the merged record, the same key the snapshot is asked for. The
  // snapshot is nevertheless built without these notes.
  store.store_conflict_notes(result.record.github_login, result.conflict_notes);

  const RecipientSnapshot snapshot = TestFixture::snapshot_of(store, "octocat");
  EXPECT_EQ(snapshot.github_login, "octocat");
  // The display name is the Discord name here. The test with one link below has no such name and
  // gets the login instead.
  EXPECT_EQ(snapshot.display_name, "octo");
  EXPECT_EQ(snapshot.discord_username, "octo");
  EXPECT_EQ(snapshot.profile_text_1, "1");
  // The id reported as missing stays absent in the snapshot; it is not turned into an empty text.
  // With no links put either, the fields taken from links are absent or empty and both counts are
  // 0.
  EXPECT_EQ(snapshot.shopify_customer_id, std::nullopt);
  EXPECT_EQ(snapshot.shopify_order_id, std::nullopt);
  EXPECT_EQ(snapshot.reserved_text_1, std::nullopt);
  EXPECT_EQ(snapshot.preferred_value, std::nullopt);
  EXPECT_EQ(snapshot.reserved_text_2, std::nullopt);
  EXPECT_THAT(snapshot.extra_values, IsEmpty());
  EXPECT_THAT(snapshot.item_labels, IsEmpty());
  EXPECT_FALSE(snapshot.stale);
  EXPECT_TRUE(snapshot.discrepancy_warning);
  EXPECT_EQ(snapshot.discrepancy_message, contract::kWarning);
  EXPECT_TRUE(snapshot.incomplete);
  EXPECT_EQ(snapshot.link_count, 0U);
  EXPECT_EQ(snapshot.item_count, 0U);
  EXPECT_THAT(snapshot.missing_fields, ::testing::ElementsAre("shopify_customer_id"));
  EXPECT_THAT(snapshot.linked_item_labels, IsEmpty());
  EXPECT_EQ(snapshot.primary_link_id, std::nullopt);
  EXPECT_THAT(snapshot.primary_link_item_labels, IsEmpty());
  EXPECT_EQ(snapshot.primary_preferred_value, std::nullopt);
}

TYPED_TEST_P(StoreContract, OneLinkFillsEveryLinkDerivedField) {
  using ::testing::UnorderedElementsAre;
  TypeParam store;
  // The Discord name is absent while the manual overrides hold one. The checks below expect the
  // login as display name and no Discord name, so the override stored with the record is not
  // applied when the snapshot is built.
  TestFixture::save_new(store, MergedRecipient{
                                   .github_login = "octocat",
                                   .github_id = "gh-1",
                                   .shopify_customer_id = "shop-1",
                                   .shopify_order_id = "o1",
                                   .discord_username = std::nullopt,
                                   .profile_text_1 = "",
                                   .discrepancy = {},
                                   .manual_overrides = {.discord_username = "override"},
                                   .profile_text_5 = "5",
                               });
  store.put_link({.link_id = "l1",
                  .recipient_key = "octocat",
                  .labels = {"ignored"},
                  .preferred_value = "pref",
                  .extra_value = "extra",
                  .stamp = 3});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "one", .active = true});
  store.put_item({.item_id = "i2", .link_id = "l1", .label = "two", .active = true});
  // The inactive item must affect neither the labels nor the count: of three items put, two are
  // counted.
  store.put_item({.item_id = "i3", .link_id = "l1", .label = "hidden", .active = false});

  const RecipientSnapshot snapshot = TestFixture::snapshot_of(store, "octocat");
  EXPECT_EQ(snapshot.github_login, "octocat");
  EXPECT_EQ(snapshot.display_name, "octocat");
  EXPECT_EQ(snapshot.discord_username, std::nullopt);
  EXPECT_EQ(snapshot.profile_text_1, "");
  EXPECT_EQ(snapshot.shopify_customer_id, "shop-1");
  EXPECT_EQ(snapshot.shopify_order_id, "o1");
  EXPECT_EQ(snapshot.reserved_text_1, std::nullopt);
  EXPECT_EQ(snapshot.preferred_value, "pref");
  EXPECT_EQ(snapshot.reserved_text_2, std::nullopt);
  EXPECT_THAT(snapshot.extra_values, ::testing::ElementsAre(ExtraValueEntry{
                                         .name = "", .value = "extra", .comment = std::nullopt}));
  // Labels come from the items. The link's own label "ignored" must not turn up among them.
  EXPECT_THAT(snapshot.item_labels, UnorderedElementsAre("one", "two"));
  EXPECT_FALSE(snapshot.stale);
  EXPECT_FALSE(snapshot.discrepancy_warning);
  EXPECT_EQ(snapshot.discrepancy_message, std::nullopt);
  EXPECT_FALSE(snapshot.incomplete);
  EXPECT_EQ(snapshot.link_count, 1U);
  EXPECT_EQ(snapshot.item_count, 2U);
  EXPECT_THAT(snapshot.missing_fields, ::testing::IsEmpty());
  // Compares the lists including their order, so although the store may choose the order of the
  // items, these lists have to follow the same one. With a single link the primary link's labels
  // are the complete list as well.
  EXPECT_EQ(snapshot.linked_item_labels, snapshot.item_labels);
  EXPECT_EQ(snapshot.primary_link_id, "l1");
  EXPECT_EQ(snapshot.primary_link_item_labels, snapshot.item_labels);
  EXPECT_EQ(snapshot.primary_preferred_value, "pref");
}

TYPED_TEST_P(StoreContract, LinkWithPreferredValueIsPrimaryWhereverItStands) {
  using ::testing::UnorderedElementsAre;
  TypeParam store;
  TestFixture::save_new(store, MergedRecipient{.github_login = "octocat"});
  // Whatever order the store returns them in, only l2 has a preferred value.
  store.put_link({.link_id = "l1", .recipient_key = "octocat"});
  // The preferred value is present but empty. The checks below expect l2 to be chosen all the
  // same, so it is the presence of the value that counts and not its content.
  store.put_link({.link_id = "l2", .recipient_key = "octocat", .preferred_value = ""});
  store.put_link({.link_id = "l3", .recipient_key = "octocat"});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "first", .active = true});
  store.put_item({.item_id = "i2", .link_id = "l2", .label = "second", .active = true});
  store.put_item({.item_id = "i3", .link_id = "l2", .label = "second again", .active = true});
  store.put_item({.item_id = "i4", .link_id = "l2", .label = "inactive", .active = false});
  // Not a link of this recipient.
  store.put_link({.link_id = "L2", .recipient_key = "hubot", .preferred_value = "other"});
  // The id "L2" differs from l2 only in letter case. If the store mixed them up, the label "other"
  // would appear in octocat's snapshot.
  store.put_item({.item_id = "i5", .link_id = "L2", .label = "other", .active = true});

  const RecipientSnapshot snapshot = TestFixture::snapshot_of(store, "octocat");
  EXPECT_EQ(snapshot.primary_link_id, "l2");
  EXPECT_EQ(snapshot.preferred_value, "");
  EXPECT_EQ(snapshot.primary_preferred_value, "");
  // The primary list is limited to l2 and its two active items, while the full list also has
  // "first" from l1. The count of 3 likewise leaves out the inactive i4.
  EXPECT_THAT(snapshot.primary_link_item_labels, UnorderedElementsAre("second", "second again"));
  EXPECT_THAT(snapshot.item_labels, UnorderedElementsAre("first", "second", "second again"));
  EXPECT_EQ(snapshot.linked_item_labels, snapshot.item_labels);
  EXPECT_EQ(snapshot.link_count, 3U);
  EXPECT_EQ(snapshot.item_count, 3U);
}

TYPED_TEST_P(StoreContract, WithoutPreferredValueTheFirstLinkIsPrimaryButUnnamed) {
  using ::testing::ElementsAre;
  TypeParam store;
  TestFixture::save_new(store, MergedRecipient{.github_login = "octocat"});
  store.put_link({.link_id = "l1", .recipient_key = "octocat"});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "one", .active = true});

  const RecipientSnapshot single = TestFixture::snapshot_of(store, "octocat");
  // The first link still supplies the item labels when no link has a preferred value, but its id
  // is not reported. A reader of the snapshot can thus get labels without a primary link id.
  EXPECT_EQ(single.primary_link_id, std::nullopt);
  EXPECT_EQ(single.preferred_value, std::nullopt);
  EXPECT_EQ(single.primary_preferred_value, std::nullopt);
  EXPECT_THAT(single.primary_link_item_labels, ElementsAre("one"));

  // With two candidates either may come first, but only one link's items count.
  store.put_link({.link_id = "l2", .recipient_key = "octocat"});
  store.put_item({.item_id = "i2", .link_id = "l2", .label = "two", .active = true});
  store.put_item({.item_id = "i3", .link_id = "l2", .label = "three", .active = true});

  const RecipientSnapshot two = TestFixture::snapshot_of(store, "octocat");
  EXPECT_EQ(two.primary_link_id, std::nullopt);
  EXPECT_EQ(two.preferred_value, std::nullopt);
  EXPECT_EQ(two.primary_preferred_value, std::nullopt);
  // Either link's labels are accepted as a whole. A mixture such as "one" and "two" would match
  // neither matcher and fail.
  EXPECT_THAT(
      two.primary_link_item_labels,
      ::testing::AnyOf(ElementsAre("one"), ::testing::UnorderedElementsAre("two", "three")));
  EXPECT_EQ(two.link_count, 2U);
  // The counts are not limited to the link that came first: one item on l1 and two on l2 make 3.
  EXPECT_EQ(two.item_count, 3U);
}

TYPED_TEST_P(StoreContract, ExtraValuesHoldOneEntryFromTheirOwnScan) {
  using ::testing::Eq;
  TypeParam store;
  TestFixture::save_new(store, MergedRecipient{.github_login = "octocat"});
  // The primary link has no extra value; the extra value comes from another link.
  store.put_link({.link_id = "l1", .recipient_key = "octocat", .preferred_value = "pref"});
  store.put_link({.link_id = "l2", .recipient_key = "octocat", .extra_value = "e2"});

  // The primary link is found by its preferred value and the extra value by a separate search
  // through the links, so the two can come from different links, here l1 and l2.
  const RecipientSnapshot one = TestFixture::snapshot_of(store, "octocat");
  EXPECT_EQ(one.primary_link_id, "l1");
  EXPECT_THAT(one.extra_values, ::testing::ElementsAre(ExtraValueEntry{.name = "", .value = "e2"}));

  store.put_link({.link_id = "l3", .recipient_key = "octocat", .extra_value = "e3"});
  store.put_link({.link_id = "l4", .recipient_key = "octocat", .extra_value = ""});
  const RecipientSnapshot several = TestFixture::snapshot_of(store, "octocat");
  // Three links now have an extra value, yet the list still holds one entry. Which one depends on
  // the order of the links, and the empty text of l4 is as good a value as the others.
  EXPECT_THAT(several.extra_values,
              ::testing::ElementsAre(::testing::AnyOf(Eq(ExtraValueEntry{.value = "e2"}),
                                                      Eq(ExtraValueEntry{.value = "e3"}),
                                                      Eq(ExtraValueEntry{.value = ""}))));
}

TYPED_TEST_P(StoreContract, StoredConflictNotesDoNotReachTheSnapshot) {
  TypeParam store;
  TestFixture::save_new(store,
                        MergedRecipient{.github_login = "octocat", .discord_username = "override"});
  // Taken before any notes exist and then compared whole, so an effect on any compared field of
  // the snapshot, such as the discrepancy warning, would be seen.
  const RecipientSnapshot without_notes = TestFixture::snapshot_of(store, "octocat");

  store.store_conflict_notes("octocat", {contract::note_of("octocat", "differs")});
  EXPECT_EQ(TestFixture::snapshot_of(store, "octocat"), without_notes);
  store.store_conflict_notes("octocat", {});
  EXPECT_EQ(TestFixture::snapshot_of(store, "octocat"), without_notes);
}

TYPED_TEST_P(StoreContract, SnapshotAndStoreDoNotShareData) {
  TypeParam store;
  TestFixture::save_new(store, MergedRecipient{.github_login = "octocat",
                                               .discord_username = "octo",
                                               .missing_fields = {"stale"}});
  store.put_link({.link_id = "l1", .recipient_key = "octocat", .preferred_value = "pref"});
  store.put_item({.item_id = "i1", .link_id = "l1", .label = "one", .active = true});
  const std::optional<StoredRecipient> before = store.load_recipient("octocat");

  RecipientSnapshot snapshot = TestFixture::snapshot_of(store, "octocat");
  // A copy made before the edits below; at the end the store has to build an equal snapshot again.
  const RecipientSnapshot built = snapshot;
  // Checked with an assertion because the edits below use `front()`, which needs at least one
  // label.
  ASSERT_THAT(built.item_labels, ::testing::ElementsAre("one"));
  snapshot.github_login = "changed";
  // Appends to the string in place. If the snapshot shared its text with the store, the load below
  // would show the longer name.
  snapshot.discord_username->append("-changed");
  snapshot.missing_fields.clear();
  snapshot.item_labels.front() = "changed";
  snapshot.primary_preferred_value.reset();
  EXPECT_EQ(store.load_recipient("octocat"), before);
  EXPECT_EQ(TestFixture::snapshot_of(store, "octocat"), built);
}

// The two loads may list links and items in other orders: the label lists
// are compared as sets. (The links of each recipient give one primary link
// and one extra value in any order.)
TYPED_TEST_P(StoreContract, SnapshotIsWhatTheLoadBuildsBy) {
  // Takes the snapshot by value and returns the sorted copy, so both sides of the comparison are
  // treated alike. Only the three label lists are sorted; the other fields have to agree as they
  // are.
  const auto in_label_order = [](RecipientSnapshot snapshot) {
    std::ranges::sort(snapshot.item_labels);
    std::ranges::sort(snapshot.linked_item_labels);
    std::ranges::sort(snapshot.primary_link_item_labels);
    return snapshot;
  };
  TypeParam store;
  const contract::TwoRecipients given;
  ASSERT_NO_FATAL_FAILURE(given.put_into(store));
  for (const char* key : {"octocat", "hubot"}) {
    SCOPED_TRACE(key);
    auto loaded = store.load_recipient(key);
    ASSERT_TRUE(loaded.has_value());
    auto snapshot = store.snapshot(key);
    ASSERT_TRUE(snapshot.has_value());
    // A store may build its snapshot in a way of its own, but the result has to equal what
    // `build_recipient_snapshot` makes of a load of the same key. Both values are moved from and
    // not used again.
    EXPECT_EQ(in_label_order(*std::move(snapshot)),
              in_label_order(build_recipient_snapshot(*std::move(loaded))));
  }
}

TYPED_TEST_P(StoreContract, UnknownKeyIsNotFoundWithTheKeyAsGiven) {
  TypeParam store;
  // Asked first while the store is empty, then again below with a recipient in it, since "nothing
  // stored" and "no match" can take different paths.
  TestFixture::expect_not_found(store, "octocat", "recipient octocat not found",
                                R"(NotFound("recipient octocat not found"))");

  TestFixture::save_new(store, MergedRecipient{.github_login = "octocat"});
  // Links and notes do not make a recipient either.
  store.put_link(contract::link_of("l1", "hubot"));
  store.store_conflict_notes("hubot", {contract::note_of("hubot", "note")});
  struct KeyCase {
    std::string key;
    std::string message;
    std::string debug;
  };
  const std::vector<KeyCase> cases = {
      {"hubot", "recipient hubot not found", R"(NotFound("recipient hubot not found"))"},
      {"", "recipient  not found", R"(NotFound("recipient  not found"))"},
      {"Octocat", "recipient Octocat not found", R"(NotFound("recipient Octocat not found"))"},
      {"octocat ", "recipient octocat  not found", R"(NotFound("recipient octocat  not found"))"},
      {R"(say "hi\")", R"(recipient say "hi\" not found)",
       R"(NotFound("recipient say \"hi\\\" not found"))"},
      {"a\nb\x1b", "recipient a\nb\x1b not found", R"(NotFound("recipient a\nb\u{1b} not found"))"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    TestFixture::expect_not_found(store, c.key, c.message, c.debug);
  }
  // After the misses the stored recipient is still found under its exact key, so the failures
  // above were due to the keys and not to a broken store.
  EXPECT_EQ(store.snapshot("octocat")->github_login, "octocat");
}

// Each `TYPED_TEST_P` above has to be named here, and a new test must be added to the list;
// GoogleTest reports a test that was defined but left out. The macro has to follow the tests and
// stand in the same namespace as the fixture.
REGISTER_TYPED_TEST_SUITE_P(
    StoreContract, NewStoreHoldsNothing, FirstSaveIsVersionOneWhateverIsQuotedOrCarried,
    SaveQuotingTheStoredVersionReplacesTheRecordWholeAtVersionPlusOne,
    SaveQuotingAnotherVersionIsRefusedWithBothAndChangesNothing,
    QuotingTheVersionTheRecordCarriesIsNoWayPastTheCheck,
    ConflictReportsTheCurrentVersionAfterSeveralSaves,
    KeysDifferingInLetterCaseOrBlanksAreDifferentRecipients,
    ConflictNotesAreReplacedWholeAndKeptApartFromRecords, ConflictNotesOfARecordSurviveItsSaves,
    SaveWithNotesReplacesTheNotesWithTheRecord, RefusedSaveWithNotesKeepsTheRecordAndTheNotes,
    LoadedCopiesAreIndependentOfTheStore, LoadReturnsTheRecipientsLinksAndTheirActiveItemsOnly,
    RecipientWithoutLinksGetsNoItems, PutReplacesByIdAndRemoveTakesOutOnce,
    LoadReturnsTheLinksAndActiveItemsTheWritesLeft, KeysAndTextsRoundTripByteForByte,
    SnapshotCopiesTextsAndNotFoundNamesTheKeyAsGiven,
    EveryFieldComesBackAsSavedThroughFirstSavesAndReplacements, AbsentAndEmptyTextsStayApart,
    LongListsAndExtremeStampsRoundTrip, IncompleteMergedRecipientShowsItsDiscrepancyInTheSnapshot,
    OneLinkFillsEveryLinkDerivedField, LinkWithPreferredValueIsPrimaryWhereverItStands,
    WithoutPreferredValueTheFirstLinkIsPrimaryButUnnamed, ExtraValuesHoldOneEntryFromTheirOwnScan,
    StoredConflictNotesDoNotReachTheSnapshot, SnapshotAndStoreDoNotShareData,
    SnapshotIsWhatTheLoadBuildsBy, UnknownKeyIsNotFoundWithTheKeyAsGiven);

}  // namespace service
