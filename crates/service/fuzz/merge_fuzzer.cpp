// Fuzzes merge_recipient with inputs decoded from the fuzzer's bytes.
//
// The same bytes decode twice into equal inputs: one is consumed by the
// merge, the other tells what the result must hold. Every field of the
// result and every note is checked against the rules of the merge.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/records.hpp"
#include "service/sync/merge.hpp"
#include "support/decode_merge_input.hpp"
#include "support/require.hpp"

namespace {

using namespace service;
using fuzzing::require;

// Checks what both kinds of note have in common. The caller supplies the two parts that differ:
// the stored value, which is either the stored name or the override, and the message.
void require_note(const ConflictNote& note, const MergeInput& input,
                  const std::optional<std::string>& stored_value, std::string_view message) {
  require(note.recipient == input.github.github_login, "a note names the recipient's login");
  require(note.field == "discord_username", "a note names the Discord field");
  require(note.provider_value == input.github.discord_username,
          "a note carries the provider's value");
  require(note.stored_value == stored_value, "a note carries the stored value");
  require(note.message == message, "a note has its message");
}

// Works out the expected result from the input alone and compares it with the record and the
// notes. The input must be equal to the one the merge consumed.
void check_merge(const MergeInput& input, const MergeResult& result) {
  const GithubIdentity& github = input.github;
  const MergedRecipient& record = result.record;
  const std::optional<MergedRecipient>& existing = input.existing;

  require(record.github_login == github.github_login, "the login is the identity's");
  require(record.github_id.has_value(), "the account id is present");
  require(record.github_id == github.github_id, "the account id is the identity's");
  require(record.shopify_customer_id == input.shopify_customer.shopify_customer_id,
          "the customer id is the customer's");
  require(record.shopify_order_id == input.shopify_shipment.order_id,
          "the order id is the shipment's");
  require(record.missing_fields == input.shopify_customer.missing_fields,
          "the missing fields are the customer's");
  require(record.profile_text_1 == github.profile_text_1 &&
              record.profile_text_5 == github.profile_text_5 &&
              record.profile_text_7 == github.profile_text_7 &&
              record.profile_text_8 == github.profile_text_8 &&
              record.profile_list_1 == github.profile_list_1 &&
              record.profile_list_2 == github.profile_list_2,
          "the profile data is the identity's");

  // Without a stored record the defaults apply, so there is no override and the version below is
  // 0.
  const ManualOverrides overrides = existing ? existing->manual_overrides : ManualOverrides{};
  require(record.manual_overrides == overrides, "the stored overrides are carried");
  // The merge passes the version on without raising it.
  require(record.version == (existing ? existing->version : 0), "the stored version is carried");
  const std::optional<std::string>& override_value = overrides.discord_username;
  // With neither an override nor a provider name, the merged name has to be absent too.
  require(
      record.discord_username == (override_value ? override_value : input.github.discord_username),
      "the override wins over the provider's Discord user name");

  // This is the name in the stored record, which is separate from the stored override.
  const std::optional<std::string> stored_name =
      existing ? existing->discord_username : std::nullopt;
  // Both names must be present to differ: "a" against a stored "b" counts, but "a" against no
  // stored name does not.
  const bool providers_differ =
      github.discord_username && stored_name && *github.discord_username != *stored_name;
  // Compares against the optional itself, so an override also differs from a provider name that is
  // absent.
  const bool override_differs = override_value && override_value != github.discord_username;

  // An override that differs raises a note but does not count as a discrepancy by itself.
  require(record.discrepancy.detected ==
              (providers_differ || !input.shopify_customer.missing_fields.empty()),
          "the discrepancy is detected from a differing name or missing fields");
  require(record.discrepancy.message.has_value() == record.discrepancy.detected,
          "the warning text is present exactly when a discrepancy is detected");
  require(!record.discrepancy.message ||
              record.discrepancy.message == std::optional<std::string>(kDiscrepancyMessage),
          "the warning text");

  const std::vector<ConflictNote>& notes = result.conflict_notes;
  // Provider "a", stored "b" and override "c" give two notes. If the override is "a" as well, only
  // the first remains.
  const std::size_t expected_notes = (providers_differ ? 1U : 0U) + (override_differs ? 1U : 0U);
  require(notes.size() == expected_notes, "one note per differing name and overriding value");
  // The order of the notes is fixed: the provider difference comes first, then the override, which
  // moves to index 0 when it is alone.
  std::size_t next = 0;
  if (providers_differ) {
    require_note(notes.at(next++), input, stored_name,
                 "field discord_username differs between providers");
  }
  if (override_differs) {
    require_note(notes.at(next), input, override_value, "manual override preserved");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // Decoded separately because the merge consumes its argument. The comparison relies on equal
  // bytes decoding to equal inputs.
  const MergeInput expected = fuzzing::decode_merge_input(bytes);
  const MergeResult result = merge_recipient(fuzzing::decode_merge_input(bytes));
  check_merge(expected, result);
  return 0;
}
