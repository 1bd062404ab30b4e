// The compact form of links and items, and the numbered table and owner
// index that keep them, against plain definitions: every field comes back
// as it went in, and after any run of writes the table finds exactly what a
// map holds and every owner's group holds exactly its indexed entries.
// And the store whose representation was moved away: empty, and usable.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/db/repository.hpp"
#include "tables/entry_codec.hpp"
#include "tables/indexed_entries.hpp"

namespace service::detail {
namespace {

// The two ends of a stamp's range; an encoding that drops the sign or the top bits fails on one of
// them.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The explicit length keeps what follows the first NUL: four bytes, 'a', 0, 'b', 0. Built from the
// literal alone, the string would stop at "a".
const std::string kNul("a\0b\0", 4);
const std::string kNotUtf8("\xff\xfe\x80", 3);
// 2^20 = 1,048,576 bytes. The case tables below copy these strings while globals are initialised,
// which runs from top to bottom within a file, so the strings must stay above them.
const std::string kMebibyte(std::size_t{1} << 20U, 'x');

struct LinkCase {
  const char* name = "";
  RecipientLink link;
};

// An optional holding "" must come back present and an absent one absent, so the table has a case
// for each. Every name is printed when its case fails.
const std::vector<LinkCase> kLinkCases = {
    {"all absent or empty", RecipientLink{}},
    {"empty present optionals",
     RecipientLink{.link_id = "l", .recipient_key = "r", .preferred_value = "", .extra_value = ""}},
    {"empty entries in labels", RecipientLink{.link_id = "l", .labels = {"", "", "x"}}},
    {"NUL bytes everywhere", RecipientLink{.link_id = kNul,
                                           .recipient_key = kNul,
                                           .labels = {kNul, kNul},
                                           .preferred_value = kNul,
                                           .extra_value = kNul}},
    {"bytes that are not UTF-8",
     RecipientLink{.link_id = kNotUtf8, .recipient_key = kNotUtf8, .labels = {kNotUtf8}}},
    {"1 MiB texts", RecipientLink{.link_id = kMebibyte,
                                  .recipient_key = kMebibyte,
                                  .labels = {kMebibyte},
                                  .preferred_value = kMebibyte,
                                  .extra_value = kMebibyte}},
    {"10^4 labels",
     RecipientLink{.link_id = "l", .labels = std::vector<std::string>(10'000, "ab")}},
    {"smallest stamp", RecipientLink{.link_id = "l", .stamp = kMin}},
    {"largest stamp", RecipientLink{.link_id = "l", .stamp = kMax}},
    {"stamp -1", RecipientLink{.link_id = "l", .stamp = -1}},
    {"stamp 64, one varint byte past the short form", RecipientLink{.link_id = "l", .stamp = 64}},
};

struct ItemCase {
  const char* name = "";
  LinkedItem item;
};

const std::vector<ItemCase> kItemCases = {
    {"all absent or empty, inactive", LinkedItem{}},
    {"active", LinkedItem{.item_id = "i", .link_id = "l", .active = true}},
    {"empty present optionals", LinkedItem{.item_id = "i", .detail = "", .extra_value = ""}},
    {"NUL bytes everywhere", LinkedItem{.item_id = kNul,
                                        .link_id = kNul,
                                        .label = kNul,
                                        .detail = kNul,
                                        .extra_value = kNul,
                                        .active = true}},
    {"bytes that are not UTF-8",
     LinkedItem{.item_id = kNotUtf8, .link_id = kNotUtf8, .label = kNotUtf8, .detail = kNotUtf8}},
    {"1 MiB texts", LinkedItem{.item_id = kMebibyte,
                               .link_id = kMebibyte,
                               .label = kMebibyte,
                               .detail = kMebibyte,
                               .extra_value = kMebibyte}},
    {"smallest stamp", LinkedItem{.item_id = "i", .stamp = kMin}},
    {"largest stamp", LinkedItem{.item_id = "i", .stamp = kMax, .active = true}},
};

// The packed buffer goes out of scope on return, so the decoded entry has to own all its fields
// for the caller's comparison to hold.
template <typename Entry>
Entry round_trip(const Entry& entry) {
  const PackedRecord packed = pack_entry(entry);
  Entry decoded;
  unpack_entry(packed.get(), decoded);
  return decoded;
}

TEST(PackedEntry, LinkComesBackFieldForField) {
  for (const auto& [name, link] : kLinkCases) {
    EXPECT_EQ(round_trip(link), link) << name;
    // entry_id and entry_owner read the packed bytes without unpacking the whole entry, so they
    // are checked apart from round_trip. The record stays in a named variable because they get
    // only its pointer.
    const PackedRecord packed = pack_entry(link);
    EXPECT_EQ(entry_id(packed.get()), link.link_id) << name;
    EXPECT_EQ(entry_owner(packed.get()), link.recipient_key) << name;
    // Packs an entry that itself came out of a buffer, so decoded values must be as fit for
    // packing as the originals.
    EXPECT_EQ(round_trip(round_trip(link)), link) << name << ", twice";
  }
}

TEST(PackedEntry, ItemComesBackFieldForField) {
  for (const auto& [name, item] : kItemCases) {
    EXPECT_EQ(round_trip(item), item) << name;
    const PackedRecord packed = pack_entry(item);
    EXPECT_EQ(entry_id(packed.get()), item.item_id) << name;
    // An item's owner is its link, while a link's owner is its recipient key.
    EXPECT_EQ(entry_owner(packed.get()), item.link_id) << name;
  }
}

TEST(PackedEntry, CloneIsAnEqualIndependentBuffer) {
  const LinkedItem item{.item_id = "i", .link_id = "l", .detail = kNul, .stamp = -7};
  const PackedRecord packed = pack_entry(item);
  const PackedRecord copy = clone_entry<LinkedItem>(packed.get());
  // Different addresses show that the clone is a second buffer and not a shared one; the fields
  // are then decoded from the clone alone.
  EXPECT_NE(copy.get(), packed.get());
  LinkedItem decoded;
  unpack_entry(copy.get(), decoded);
  EXPECT_EQ(decoded, item);
}

using Entries = IndexedEntries<LinkedItem>;
using Table = Entries::Table;

// The store's items beside a map of what they should hold.
struct Harness {
  Entries entries;
  // Ordered by id, so the ids that check() collects from it are already sorted.
  std::map<std::string, LinkedItem> model;

  // Writes both sides alike. An id already held is replaced, which may move it to another owner or
  // turn it active or inactive.
  void put(const std::string& id, const std::string& owner, bool active, std::int64_t stamp) {
    const LinkedItem item{.item_id = id, .link_id = owner, .stamp = stamp, .active = active};
    entries.put(item, item.item_id, item.link_id, item.active);
    model[id] = item;
  }

  // The model is erased first, and its answer is what the entries must report, so removing an
  // absent id is a valid call that expects false. A failed ASSERT leaves only this helper; the
  // calling test goes on.
  void remove(const std::string& id) {
    const bool held = model.erase(id) == 1;
    ASSERT_EQ(entries.remove(id), held) << id;
  }

  // Every id of the model is found with its fields, no other is; every group
  // holds exactly the model's active items of its owner, at the positions
  // the table records.
  void check(const std::vector<std::string>& ids, const std::vector<std::string>& owners) const {
    const Table& table = entries.table();
    // The lookups below cover only the ids passed in; comparing sizes also catches an entry left
    // under some other id.
    ASSERT_EQ(table.size(), model.size());
    for (const std::string& id : ids) {
      const Table::Number number = table.find(id);
      const auto expected = model.find(id);
      if (expected == model.end()) {
        ASSERT_EQ(number, Table::kNone) << id;
        continue;
      }
      ASSERT_NE(number, Table::kNone) << id;
      LinkedItem stored;
      unpack_entry(table.packed(number), stored);
      ASSERT_EQ(stored, expected->second);
      // An inactive item keeps its number and record but stands in no owner's group, so its
      // position is kNone.
      ASSERT_EQ(table.position(number) != Table::kNone, stored.active) << id;
    }
    for (const std::string& owner : owners) {
      std::vector<std::string> found;
      const auto members = entries.of_owner(owner);
      for (std::size_t position = 0; position < members.size(); ++position) {
        // The table's position must lead back to the same slot of the group. A removal or move
        // that shifts members without updating their positions fails here.
        ASSERT_EQ(table.position(members[position]), position) << owner;
        found.emplace_back(entry_id(table.packed(members[position])));
      }
      std::vector<std::string> expected;
      for (const auto& [id, item] : model) {
        if (item.active && item.link_id == owner) {
          expected.push_back(id);
        }
      }
      // The order within a group is not part of the check, so only the found ids need sorting. An
      // id listed twice in a group still fails, as the expected list has it once.
      std::ranges::sort(found);
      ASSERT_EQ(found, expected) << owner;
    }
  }
};

TEST(IndexedEntries, HoldWhatAMapHoldsThroughRandomPutsMovesAndRemovals) {
  std::vector<std::string> ids;
  ids.reserve(3'000);
  for (int index = 0; index < 3'000; ++index) {
    ids.push_back("item-" + std::to_string(index));
  }
  // The empty owner and the one of a single NUL byte are different keys and must not share a
  // group.
  const std::vector<std::string> owners = {"", "a", "b", "c", std::string(1, '\0')};
  // The fixed seed lets the same build repeat the same run, so a failure can be reproduced.
  std::mt19937_64 random(11);
  Harness harness;
  for (std::int64_t step = 0; step < 40'000; ++step) {
    const std::string& id = ids[random() % ids.size()];
    if (random() % 3 == 0) {
      harness.remove(id);
    } else {
      // Three puts in four are active. The step serves as the stamp, so no two puts write the same
      // item and a stale record shows up in check().
      harness.put(id, owners[random() % owners.size()], random() % 4 != 0, step);
    }
    // A check looks up all 3,000 ids and walks the model once per owner, so it runs at steps 0,
    // 5,000 and so on up to 35,000, and once more after the loop.
    if (step % 5'000 == 0) {
      harness.check(ids, owners);
    }
  }
  harness.check(ids, owners);
  // A copy keeps every number and position in buffers of its own.
  const Entries copy(harness.entries);
  for (const std::string& id : ids) {
    const Table::Number number = harness.entries.table().find(id);
    ASSERT_EQ(copy.table().find(id), number) << id;
    if (number != Table::kNone) {
      EXPECT_EQ(copy.table().position(number), harness.entries.table().position(number));
      // Equal numbers with different addresses: the copy has its own packed records.
      EXPECT_NE(copy.table().packed(number), harness.entries.table().packed(number));
    }
  }
  // Emptied, every group is gone and the numbers are given out again.
  for (const std::string& id : ids) {
    // Many of these ids are already absent, and remove() then expects false.
    harness.remove(id);
  }
  harness.check(ids, owners);
  harness.put("again", "a", true, 0);
  // At most 3,000 ids were ever held at once, but the run inserts far more often than that, as
  // removed ids come back. A number below 3,000 therefore shows that freed ones are reused.
  EXPECT_LT(harness.entries.table().find("again"), Table::Number{3'000});
  harness.check({"again"}, owners);
}

TEST(MovedFromStore, IsEmptyAndTakesWritesAsANewOne) {
  RecipientRepository store;
  // A recipient, a link, an active item and a note, so that each kind of content has something to
  // move.
  ASSERT_EQ(store.save_recipient(MergedRecipient{.github_login = "octocat"}, 0), 1);
  store.put_link(RecipientLink{.link_id = "l1", .recipient_key = "octocat"});
  store.put_item(LinkedItem{.item_id = "i1", .link_id = "l1", .active = true});
  store.store_conflict_notes("octocat", {ConflictNote{.recipient = "octocat"}});

  RecipientRepository moved_to(std::move(store));
  // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move): what is left is promised
  EXPECT_FALSE(store.load_recipient("octocat").has_value());
  EXPECT_TRUE(store.load_conflict_notes("octocat").empty());
  // False means that the link is no longer held, not merely hidden because its recipient is gone.
  EXPECT_FALSE(store.remove_link("l1"));
  EXPECT_FALSE(store.remove_item("i1"));
  const RecipientRepository copy_of_empty = store;
  EXPECT_FALSE(copy_of_empty.load_recipient("octocat").has_value());
  // Were octocat still stored at version 1, expecting 7 would be a version conflict. The save is
  // accepted and gives 1, as for a recipient never stored.
  EXPECT_EQ(store.save_recipient(MergedRecipient{.github_login = "octocat"}, 7), 1);
  store.put_link(RecipientLink{.link_id = "l2", .recipient_key = "octocat"});
  // Only l2 counts; a leftover l1 would make it two.
  EXPECT_EQ(store.load_recipient("octocat")->links.size(), 1U);
  // Assigns over a store that still holds the first octocat with l1. Those contents must be
  // replaced, not merged, so the link found at the end is l2.
  moved_to = std::move(store);
  EXPECT_FALSE(store.load_recipient("octocat").has_value());
  // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  ASSERT_TRUE(moved_to.load_recipient("octocat").has_value());
  EXPECT_EQ(moved_to.load_recipient("octocat")->links[0].link_id, "l2");
}

}  // namespace
}  // namespace service::detail
