/*
 * Merges one recipient's GitHub, Shopify and stored data into a single record, along with notes on
 * what disagreed. The input is consumed: strings and lists move from it into the result, so each
 * has to be examined before its move. The steps therefore run from comparing, through judging the
 * discrepancy and choosing the Discord name, to building the record at the end.
 */
#include "service/sync/merge.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/records/conflict_note.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merge_result.hpp"
#include "service/records/merged_recipient.hpp"
#include "sync/append_conflict_notes.hpp"

namespace service {

namespace {

constexpr std::string_view kDiscordField = "discord_username";

ConflictNote override_preserved_note(std::string_view recipient,
                                     std::optional<std::string> provider_value,
                                     std::optional<std::string> chosen_value) {
  return ConflictNote{
      .recipient = std::string(recipient),
      .field = std::string(kDiscordField),
      .provider_value = std::move(provider_value),
      .stored_value = std::move(chosen_value),
      .message = "manual override preserved",
  };
}

}  // namespace

MergeResult merge_recipient(MergeInput input) {
  GithubIdentity& github = input.github;
  std::optional<MergedRecipient>& existing = input.existing;

  // The recipient key is read from the identity until it moves into the record.
  const std::string_view recipient = github.github_login;

  // The input is consumed, so the stored overrides move instead of being copied.
  ManualOverrides overrides = existing ? std::move(existing->manual_overrides) : ManualOverrides{};

  // Whether the override note of below will be raised is known now, so the
  // list is allocated once, for every note it gets.
  const bool override_wins =
      overrides.discord_username && overrides.discord_username != github.discord_username;
  std::vector<ConflictNote> notes;
  if (override_wins) {
    // Two is the most there can be: one for the stored name differing from GitHub's, one for the
    // override.
    notes.reserve(2);
  }
  // A named object lets both branches of the conditional below be lvalues, so the chosen value is
  // passed by reference without a copy.
  const std::optional<std::string> no_stored_value;
  detail::append_conflict_notes(notes, recipient, github.discord_username,
                                existing ? existing->discord_username : no_stored_value,
                                kDiscordField);

  // The override note raised below does not count towards the discrepancy.
  Discrepancy discrepancy;
  // With an override of "a" and "b" from both GitHub and the store, the list is still empty here,
  // so missing fields alone decide.
  discrepancy.detected = !notes.empty() || !input.shopify_customer.missing_fields.empty();
  if (discrepancy.detected) {
    discrepancy.message.emplace(kDiscrepancyMessage);
  }

  std::optional<std::string> discord_username;
  if (overrides.discord_username) {
    // Copied rather than moved, because the overrides themselves go into the record too.
    discord_username = *overrides.discord_username;
    if (override_wins) {
      notes.push_back(
          override_preserved_note(recipient, std::move(github.discord_username), discord_username));
    }
  } else {
    discord_username = std::move(github.discord_username);
  }

  // Carried over unchanged, with 0 for a recipient not stored before; the merge does not raise it.
  const std::int64_t version = existing ? existing->version : 0;

  MergeResult result{
      .record =
          MergedRecipient{
              .github_login = std::move(github.github_login),
              .github_id = std::move(github.github_id),
              .shopify_customer_id = std::move(input.shopify_customer.shopify_customer_id),
              .shopify_order_id = std::move(input.shopify_shipment.order_id),
              .discord_username = std::move(discord_username),
              .profile_text_1 = std::move(github.profile_text_1),
              .missing_fields = std::move(input.shopify_customer.missing_fields),
              .discrepancy = std::move(discrepancy),
              .manual_overrides = std::move(overrides),
              .version = version,
              .profile_text_5 = std::move(github.profile_text_5),
              .profile_text_7 = std::move(github.profile_text_7),
              .profile_text_8 = std::move(github.profile_text_8),
              .profile_list_1 = std::move(github.profile_list_1),
              .profile_list_2 = std::move(github.profile_list_2),
          },
      .conflict_notes = std::move(notes),
  };
  return result;
}

}  // namespace service
