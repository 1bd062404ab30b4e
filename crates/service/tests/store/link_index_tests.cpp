// What a load returns after the link and item writers moved links between
// recipients and items between links.

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/db/repository.hpp"

namespace service {
namespace {

// Sets just the id and the key of the recipient the link belongs to; any other field keeps its
// default.
RecipientLink link(std::string id, std::string recipient_key) {
  return RecipientLink{.link_id = std::move(id), .recipient_key = std::move(recipient_key)};
}

// Items are active unless a scenario passes false, so a bare call always puts, or puts back, an
// active item.
LinkedItem item(std::string id, std::string link_id, bool active = true) {
  return LinkedItem{.item_id = std::move(id), .link_id = std::move(link_id), .active = active};
}

struct Scenario {
  // Also the source of the test's name, so it must stay unique once everything but letters and
  // digits has become an underscore.
  const char* name;
  // Runs on a store of its own, in which "octocat" is already saved and has no links yet.
  std::function<void(RecipientRepository&)> writes;
  // What a load of "octocat" returns, ids sorted.
  std::vector<std::string> link_ids;
  std::vector<std::string> item_ids;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Scenario; a failure then shows the name instead of raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

const std::vector<Scenario> kScenarios = {
    {"a link replaced with another recipient key leaves the first recipient",
     [](RecipientRepository& store) {
       store.put_link(link("l1", "octocat"));
       store.put_item(item("i1", "l1"));
       // The same link id replaces the first link. i1 is not written again, yet it has to leave
       // with l1, so both expected lists are empty.
       store.put_link(link("l1", "hubot"));
     },
     {},
     {}},
    {"a link replaced with this recipient's key joins it with its items",
     [](RecipientRepository& store) {
       store.put_link(link("l1", "hubot"));
       store.put_item(item("i1", "l1"));
       // i1 was put while l1 was still hubot's. It names only the link, so it follows l1 to
       // octocat.
       store.put_link(link("l1", "octocat"));
     },
     {"l1"},
     {"i1"}},
    {"an item replaced with another link id moves to that link",
     [](RecipientRepository& store) {
       store.put_link(link("l1", "octocat"));
       store.put_link(link("l2", "hubot"));
       store.put_item(item("i1", "l2"));
       store.put_item(item("i2", "l1"));
       // The two items swap links: i2 goes from l1 to l2 and i1 from l2 to l1. That checks leaving
       // and joining octocat's link in one load, which must give i1 alone.
       store.put_item(item("i2", "l2"));
       store.put_item(item("i1", "l1"));
     },
     {"l1"},
     {"i1"}},
    {"an item made inactive is no longer returned, made active again it is",
     [](RecipientRepository& store) {
       store.put_link(link("l1", "octocat"));
       store.put_item(item("i1", "l1"));
       store.put_item(item("i2", "l1"));
       store.put_item(item("i1", "l1", false));
       store.put_item(item("i2", "l1", false));
       // Both items are inactive by now and only i2 is put back as active, so i1 shows that the
       // inactive state lasts.
       store.put_item(item("i2", "l1"));
     },
     {"l1"},
     {"i2"}},
    {"items put before their link are returned once the link arrives",
     [](RecipientRepository& store) {
       // No link l1 exists yet. The inactive i2 checks that the link's arrival brings in active
       // items only.
       store.put_item(item("i1", "l1"));
       store.put_item(item("i2", "l1", false));
       store.put_link(link("l1", "octocat"));
     },
     {"l1"},
     {"i1"}},
    {"a removed link takes its items out of the load, not out of the store",
     [](RecipientRepository& store) {
       store.put_link(link("l1", "octocat"));
       store.put_link(link("l2", "octocat"));
       store.put_item(item("i1", "l1"));
       store.put_item(item("i2", "l2"));
       EXPECT_TRUE(store.remove_link("l1"));
       // The second removal finds nothing left to remove and reports that with false.
       EXPECT_FALSE(store.remove_link("l1"));
     },
     {"l2"},
     {"i2"}},
    {"a link put again after its removal brings its items back",
     [](RecipientRepository& store) {
       store.put_link(link("l1", "octocat"));
       store.put_item(item("i1", "l1"));
       EXPECT_TRUE(store.remove_link("l1"));
       // i1 is not put again, so its return shows that removing the link left the item stored.
       store.put_link(link("l1", "octocat"));
     },
     {"l1"},
     {"i1"}},
    {"removed items are gone, inactive ones included",
     [](RecipientRepository& store) {
       store.put_link(link("l1", "octocat"));
       store.put_item(item("i1", "l1"));
       store.put_item(item("i2", "l1", false));
       store.put_item(item("i3", "l1"));
       EXPECT_TRUE(store.remove_item("i1"));
       // An inactive item is still stored although loads omit it, so its first removal reports
       // true and only the second false.
       EXPECT_TRUE(store.remove_item("i2"));
       EXPECT_FALSE(store.remove_item("i2"));
     },
     {"l1"},
     {"i3"}},
    {"keys that differ in case or by a blank are other recipients",
     [](RecipientRepository& store) {
       store.put_link(link("l1", "Octocat"));
       store.put_link(link("l2", "octocat "));
       store.put_link(link("l3", "octocat"));
       // Hangs on the "Octocat" link, so i1 would turn up beside i3 if keys were compared without
       // regard to case.
       store.put_item(item("i1", "l1"));
       store.put_item(item("i3", "l3"));
     },
     {"l3"},
     {"i3"}},
};

class LinkIndex : public testing::TestWithParam<Scenario> {};

TEST_P(LinkIndex, LoadReturnsTheLinksAndActiveItemsTheWritesLeft) {
  const Scenario& scenario = GetParam();
  RecipientRepository store;
  // Version 0 stands for a recipient not stored before.
  ASSERT_TRUE(store.save_recipient(MergedRecipient{.github_login = "octocat"}, 0).has_value());
  scenario.writes(store);
  const std::optional<StoredRecipient> loaded = store.load_recipient("octocat");
  ASSERT_TRUE(loaded.has_value());
  std::vector<std::string> link_ids;
  for (const RecipientLink& each : loaded->links) {
    link_ids.push_back(each.link_id);
  }
  std::vector<std::string> item_ids;
  for (const LinkedItem& each : loaded->items) {
    item_ids.push_back(each.item_id);
  }
  // The order in which a load returns ids is left open. Whole lists are still compared, so a
  // duplicate or a stray id fails.
  std::ranges::sort(link_ids);
  std::ranges::sort(item_ids);
  EXPECT_EQ(link_ids, scenario.link_ids);
  EXPECT_EQ(item_ids, scenario.item_ids);
}

INSTANTIATE_TEST_SUITE_P(Writes, LinkIndex, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& param) {
                           std::string name = param.param.name;
                           // Test names may hold only letters, digits and underscores:
                           // "recipient's key" becomes "recipient_s_key". The cast matters because
                           // isalnum is undefined for negative char values.
                           std::ranges::replace_if(
                               name,
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                               '_');
                           return name;
                         });

}  // namespace
}  // namespace service
