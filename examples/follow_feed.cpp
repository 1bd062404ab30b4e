// Follows a store's change feed: reads each entry once, in order, page by
// page from where the last page ended, and, when the retention dropped
// entries it had not read yet, says so and reads on from the oldest kept.
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <service/service.hpp>

namespace {

constexpr std::size_t kPageSize = 2;

// Prints every entry after `after` and returns the position to read on from
// next time; absent when the feed cannot be read.
std::optional<service::FeedPosition> read_new_entries(service::RecipientStore& store,
                                                      std::optional<service::FeedPosition> after) {
  for (;;) {
    auto page = store.read_changes(after, kPageSize);
    if (!page) {
      if (const auto resume_after = page.error().resume_after()) {
        std::cout << "missed entries: reading on from the oldest kept\n";
        after = *resume_after;
        continue;
      }
      // PositionAhead: a position of another store. Unavailable: the store
      // cannot serve the call now (try again later).
      return std::nullopt;
    }
    for (const service::FeedEntry& entry : page->entries) {
      std::cout << entry.position << ' ' << service::feed_entry_kind_name(entry.kind) << ' '
                << entry.login;
      if (entry.version) {
        std::cout << " version " << *entry.version;
      }
      if (entry.link_id) {
        std::cout << " link " << *entry.link_id;
      }
      std::cout << " by " << (entry.actor.empty() ? "(anonymous)" : entry.actor) << '\n';
    }
    // A page shorter than asked for ends at the newest entry.
    if (page->entries.size() < kPageSize) {
      return page->next;
    }
    after = page->next;
  }
}

bool merge(service::RecipientStore& store, const char* login, const char* discord_username) {
  return service::merge_and_save(
             store, {.github = {.discord_username = discord_username, .github_login = login}},
             service::WriteContext{.actor = "sync"})
      .has_value();
}

}  // namespace

int main() {
  // The feed keeps at least its newest 4 entries.
  service::MemoryRecipientStore store(
      service::MemoryStoreOptions{.feed_retention = {.entries = 4}});
  if (!merge(store, "octocat", "octo") ||
      !store.put_link({.link_id = "l1", .recipient_key = "octocat"}) ||
      !merge(store, "hubot", "bot")) {
    return EXIT_FAILURE;
  }
  std::cout << "-- from the oldest entry\n";
  std::optional<service::FeedPosition> next = read_new_entries(store, std::nullopt);

  // An erasure withdraws the login's earlier entries and leaves one that
  // names it, so that a follower erases its own copy.
  if (!next || !merge(store, "octocat", "octo-renamed") ||
      !store.erase_recipient("octocat", 2, {.actor = "admin"})) {
    return EXIT_FAILURE;
  }
  std::cout << "-- from " << *next << '\n';
  next = read_new_entries(store, next);

  // A follower that falls behind the retention is told so.
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    if (!merge(store, "hubot", name)) {
      return EXIT_FAILURE;
    }
  }
  if (!next) {
    return EXIT_FAILURE;
  }
  std::cout << "-- from " << *next << '\n';
  next = read_new_entries(store, next);
  return next ? EXIT_SUCCESS : EXIT_FAILURE;
}
