// Merges what three providers know about a recipient, keeps the merged record
// and its conflict notes in a store, and prints a snapshot of it.
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include <service/service.hpp>

namespace {

// Merges the providers' current views of "octocat" with the record the store
// holds for it, then saves the new record and its notes.
std::expected<std::int64_t, service::VersionConflict> sync_octocat(
    service::RecipientRepository& store, std::string discord_username) {
  std::optional<service::StoredRecipient> stored = store.load_recipient("octocat");
  service::MergeResult merged = service::merge_recipient({
      .github = {.github_id = "gh-1",
                 .discord_username = std::move(discord_username),
                 .github_login = "octocat"},
      .shopify_customer = {.shopify_customer_id = "shop-1"},
      .shopify_shipment = {.order_id = "o1", .fulfillment_status = "Shipped"},
      .existing = stored ? std::optional(std::move(stored->record)) : std::nullopt,
  });
  // The record carries the version it was merged from, so the save is
  // refused if another one was saved in between.
  auto saved = store.save_recipient(merged.record, merged.record.version);
  if (saved) {
    store.store_conflict_notes(merged.record.github_login, std::move(merged.conflict_notes));
  }
  return saved;
}

std::string text(const std::optional<std::string>& value) {
  return value ? '"' + *value + '"' : "(none)";
}

}  // namespace

int main() {
  service::RecipientRepository store;
  for (const char* discord_username : {"octo", "octo-renamed"}) {
    const auto saved = sync_octocat(store, discord_username);
    if (!saved) {
      std::cerr << "save refused: the store holds version " << saved.error().current_version
                << '\n';
      return EXIT_FAILURE;
    }
    std::cout << "saved octocat as version " << *saved << '\n';
  }

  const auto snapshot = service::get_recipient_snapshot(store, "octocat");
  if (!snapshot) {
    std::cerr << snapshot.error() << '\n';
    return EXIT_FAILURE;
  }
  std::cout << "recipient " << snapshot->github_login << ", shown as " << snapshot->display_name
            << "\n  shopify customer " << text(snapshot->shopify_customer_id) << ", order "
            << text(snapshot->shopify_order_id) << '\n';
  if (snapshot->discrepancy_warning) {
    std::cout << "  warning: " << snapshot->discrepancy_message.value_or("") << '\n';
  }
  for (const service::ConflictNote& note : store.load_conflict_notes("octocat")) {
    std::cout << "  note: " << note.message << " (provider " << text(note.provider_value)
              << ", stored " << text(note.stored_value) << ")\n";
  }

  // A recipient the store does not hold is an error value, never an exception.
  if (const auto nobody = service::get_recipient_snapshot(store, "nobody"); !nobody) {
    std::cout << "nobody: " << nobody.error() << '\n';
  }
  return EXIT_SUCCESS;
}
