// Copies of the in-memory store: deep, and independent of their source in
// both directions.
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/printers.hpp"

namespace service {
namespace {

using ::testing::ElementsAre;

// The store is copied once by construction and once by assignment, then its record, link, items
// and notes are all changed. Both copies must still load the state from before the changes.
TEST(RepositoryCopy, CopiesOfTheStoreAreIndependent) {
  RecipientRepository store;
  ASSERT_EQ(store.save_recipient(MergedRecipient{.github_login = "octocat", .github_id = "a"}, 0),
            1);
  const RecipientLink link{.link_id = "l1", .recipient_key = "octocat"};
  const LinkedItem item{.item_id = "i1", .link_id = "l1", .active = true};
  store.put_link(link);
  store.put_item(item);
  store.store_conflict_notes("octocat", {ConflictNote{.recipient = "octocat", .message = "a"}});
  const RecipientRepository copy = store;
  RecipientRepository assigned;
  assigned = store;

  // Quoting 1, the version the first save returned, gets this save accepted as version 2; the
  // copies must stay at version 1.
  ASSERT_EQ(store.save_recipient(MergedRecipient{.github_login = "octocat", .github_id = "b"}, 1),
            2);
  // Putting l1 again moves it to another recipient, so a copy that shared the link index would
  // lose its only link.
  store.put_link(RecipientLink{.link_id = "l1", .recipient_key = "hubot"});
  store.put_item(LinkedItem{.item_id = "i2", .link_id = "l1", .active = true});
  store.store_conflict_notes("octocat", {});

  const StoredRecipient expected{
      .record = MergedRecipient{.github_login = "octocat", .github_id = "a", .version = 1},
      .links = {link},
      .items = {item}};
  // A braced list in a range-for needs elements of one type, so the pointer to the non-const store
  // is cast to match the other.
  for (const RecipientRepository* each :
       {&copy, static_cast<const RecipientRepository*>(&assigned)}) {
    EXPECT_EQ(each->load_recipient("octocat"), expected);
    EXPECT_THAT(each->load_conflict_notes("octocat"),
                ElementsAre(ConflictNote{.recipient = "octocat", .message = "a"}));
  }

  // Nor does a change to a copy reach its source.
  RecipientRepository changed = copy;
  changed.put_link(RecipientLink{.link_id = "l9", .recipient_key = "octocat"});
  EXPECT_EQ(copy.load_recipient("octocat"), expected);
}

}  // namespace
}  // namespace service
