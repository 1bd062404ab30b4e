// A save that runs out of memory must leave the store as it was: every
// record saved before stays loadable and unchanged, whichever allocation of
// the save fails (the record's buffer, or the growth of the table). The
// same for every write of the shared in-memory store, its history and its
// change feed included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "service/service.hpp"

namespace {

// Allocations still allowed before the next one fails; negative: no limit.
thread_local std::int64_t allocations_left = -1;  // NOLINT(*-avoid-non-const-global-variables)

void* allocate(std::size_t size) {
  if (allocations_left == 0) {
    throw std::bad_alloc();
  }
  if (allocations_left > 0) {
    --allocations_left;
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {  // NOLINT(*-no-malloc,*-owning-memory)
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);  // NOLINT(*-no-malloc,*-owning-memory)
}
void operator delete[](void* block) noexcept {
  std::free(block);  // NOLINT(*-no-malloc,*-owning-memory)
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  std::free(block);  // NOLINT(*-no-malloc,*-owning-memory)
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
  std::free(block);  // NOLINT(*-no-malloc,*-owning-memory)
}

namespace service {
namespace {

MergedRecipient record_of(std::size_t index) {
  const std::string login = "recipient-with-a-long-login-" + std::to_string(index);
  return MergedRecipient{
      .github_login = login,
      .github_id = "github-id-" + login,
      .discord_username = "discord-" + login,
      .missing_fields = {"shopify_customer_id"},
      .version = 0,
  };
}

TEST(StoreOutOfMemory, FailedSaveOfANewKeyKeepsEveryEarlierRecord) {
  RecipientRepository store;
  std::size_t stored = 0;
  // Saves of new keys cross several growths of the table; each save first
  // fails at its first, second, ... allocation until one goes through.
  for (std::size_t index = 0; index < 100; ++index) {
    for (std::int64_t failing_at = 0;; ++failing_at) {
      MergedRecipient record = record_of(index);
      allocations_left = failing_at;
      bool saved = false;
      try {
        saved = store.save_recipient(std::move(record), 0).has_value();
      } catch (const std::bad_alloc&) {
        saved = false;
      }
      allocations_left = -1;
      ASSERT_EQ(store.load_recipient(record_of(index).github_login).has_value(), saved)
          << "record " << index << ", allocation " << failing_at;
      if (saved) {
        break;
      }
    }
    ++stored;
    // Every earlier record is still there, whole.
    for (std::size_t earlier = 0; earlier < stored; ++earlier) {
      std::optional<StoredRecipient> loaded = store.load_recipient(record_of(earlier).github_login);
      ASSERT_TRUE(loaded.has_value()) << "record " << earlier << " lost";
      MergedRecipient expected = record_of(earlier);
      expected.version = 1;
      ASSERT_EQ(loaded->record, expected) << "record " << earlier << " changed";
    }
  }
}

// What a test compares of the shared store: the recipients it names with
// their notes and histories, and the whole change feed.
struct SharedState {
  std::vector<std::optional<StoredRecipient>> recipients;
  std::vector<std::vector<ConflictNote>> notes;
  std::vector<std::optional<std::int64_t>> newest_versions;
  std::optional<FeedPage> feed;
  std::optional<FeedPosition> head;

  friend bool operator==(const SharedState&, const SharedState&) = default;
};

SharedState state_of(MemoryRecipientStore& store) {
  SharedState state;
  for (const char* login : {"octocat", "other"}) {
    state.recipients.push_back(store.load_recipient(login).value());
    state.notes.push_back(store.load_conflict_notes(login).value());
    const auto versions = store.list_versions(login, std::numeric_limits<std::int64_t>::max(), 1);
    state.newest_versions.push_back(versions && !versions->empty()
                                        ? std::optional<std::int64_t>{versions->front().version}
                                        : std::nullopt);
  }
  if (auto feed = store.read_changes(std::nullopt, feed_page_limit)) {
    state.feed = *std::move(feed);
  }
  state.head = store.feed_head().value();
  return state;
}

// Each write of the shared store, failing at its first, second, ...
// allocation until it goes through: a failed one leaves the records, the
// histories and the feed as they were, and a write that went through
// appended its one entry. Enough writes that the feed's slots, the store's
// tables and the per-login index grow several times, and the retention drops
// entries as they go. One recipient's saves carry notes, its first one among
// them: record and notes change together or not at all.
TEST(StoreOutOfMemory, FailedWritesOfTheSharedStoreLeaveItAndItsFeedAsTheyWere) {
  MemoryRecipientStore store(MemoryStoreOptions{.feed_retention = {.entries = 20}});
  std::int64_t octocat = 0;
  std::int64_t other = 0;
  const auto save = [](std::int64_t& version, const char* login, bool with_notes) {
    return [&version, login, with_notes](MemoryRecipientStore& shared) {
      VersionChange change{
          .kind = ChangeKind::Merge, .actor = "actor", .sources = {}, .inputs = {}};
      std::optional<std::vector<ConflictNote>> notes;
      if (with_notes) {
        notes.emplace().push_back(ConflictNote{.recipient = login,
                                               .field = "discord_username",
                                               .message = "note " + std::to_string(version)});
      }
      const auto saved =
          shared.save_version(MergedRecipient{.github_login = login, .discord_username = "discord"},
                              version, std::move(notes), std::move(change));
      if (saved) {
        version = *saved;
      }
      return saved.has_value();
    };
  };
  std::vector<std::pair<std::string, std::function<bool(MemoryRecipientStore&)>>> writes;
  for (int round = 0; round < 12; ++round) {
    const std::string link = "link-" + std::to_string(round);
    const std::string item = "item-" + std::to_string(round);
    writes.emplace_back("save octocat", save(octocat, "octocat", false));
    writes.emplace_back("save other", save(other, "other", true));
    writes.emplace_back("put link", [link](MemoryRecipientStore& shared) {
      return shared.put_link({.link_id = link, .recipient_key = "octocat"}, {.actor = "a"})
          .has_value();
    });
    writes.emplace_back("put item", [link, item](MemoryRecipientStore& shared) {
      return shared.put_item({.item_id = item, .link_id = link, .active = true}, {.actor = "a"})
          .has_value();
    });
    if (round % 2 == 0) {
      writes.emplace_back("remove item", [item](MemoryRecipientStore& shared) {
        return shared.remove_item(item, {.actor = "a"}) == true;
      });
      writes.emplace_back("remove link", [link](MemoryRecipientStore& shared) {
        return shared.remove_link(link, {.actor = "a"}) == true;
      });
    }
    if (round % 4 == 3) {
      writes.emplace_back("erase octocat", [&octocat](MemoryRecipientStore& shared) {
        const bool erased = shared.erase_recipient("octocat", octocat, {.actor = "a"}).has_value();
        if (erased) {
          octocat = 0;
        }
        return erased;
      });
    }
  }
  for (std::size_t index = 0; index < writes.size(); ++index) {
    const auto& [name, write] = writes[index];
    for (std::int64_t failing_at = 0;; ++failing_at) {
      const SharedState before = state_of(store);
      allocations_left = failing_at;
      bool written = false;
      try {
        written = write(store);
      } catch (const std::bad_alloc&) {
        written = false;
      }
      allocations_left = -1;
      if (written) {
        ASSERT_EQ(store.feed_head().value(), *before.head + 1) << name << " " << index;
        break;
      }
      ASSERT_EQ(state_of(store), before) << name << " " << index << ", allocation " << failing_at;
    }
  }
}

}  // namespace
}  // namespace service
