// Fuzzes merge_recipient with inputs decoded from the fuzzer's bytes.
//
// The same bytes decode twice into equal inputs: one is consumed by the
// merge, the other tells what the result must hold. Every field of the
// result and every note is checked against the rules of the merge.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/records.hpp"
#include "service/sync/merge.hpp"
#include "support/byte_reader.hpp"
#include "support/decode_record.hpp"
#include "support/pools.hpp"
#include "support/require.hpp"

namespace {

using namespace service;
using fuzzing::ByteReader;
using fuzzing::require;

// One byte modulo 6 picks the version, so byte 9 gives 9 % 6 = 3, the smallest 64-bit value. Only
// the last case reads further bytes. Negative and extreme versions are wanted here, because the
// merge has to carry the stored version as it is, whatever its value.
std::int64_t decode_version(ByteReader& reader) {
  switch (reader.byte() % 6) {
    case 0: return 0;
    case 1: return 7;
    case 2: return -1;
    case 3: return std::numeric_limits<std::int64_t>::min();
    case 4: return std::numeric_limits<std::int64_t>::max();
    default: return reader.int64();
  }
}

// Decodes the three provider views field by field (lists of up to 3
// entries), then, behind a flag, the stored record.
MergeInput decode_input(std::span<const std::uint8_t> bytes) {
  // A fifth member of MergeInput stops the build here; otherwise it would keep its default in
  // every run and never be exercised.
  static_assert(field_count<MergeInput> == 4,
                "decode_input decodes the provider views and the stored record");
  ByteReader reader(bytes);
  // Both callbacks ignore the name they are given. The integer callback holds the reader by
  // reference, so integers come from the same byte stream as the other fields and advance it.
  const fuzzing::FieldDecoding decoding{
      .list_entries = [](std::string_view) -> std::size_t { return 3; },
      .integer = [&reader](std::string_view) { return reader.int64(); },
  };
  MergeInput input;
  fuzzing::decode_fields(reader, input.github, decoding);
  fuzzing::decode_fields(reader, input.shopify_customer, decoding);
  fuzzing::decode_fields(reader, input.shopify_shipment, decoding);
  if (reader.flag()) {
    // The version is an argument, so its bytes are read before those of the record's own fields.
    input.existing = fuzzing::decode_merged_recipient(reader, decode_version(reader));
  }
  return input;
}

// Checks one note of either kind. The caller passes as `stored_value` what the provider's name was
// compared with: the stored name for a difference, the override for a preserved override.
void require_note(const ConflictNote& note, const MergeInput& input,
                  const std::optional<std::string>& stored_value, std::string_view message) {
  require(note.recipient == input.github.github_login, "a note names the recipient's login");
  require(note.field == "discord_username", "a note names the Discord field");
  require(note.provider_value == input.github.discord_username,
          "a note carries the provider's value");
  require(note.stored_value == stored_value, "a note carries the stored value");
  require(note.message == message, "a note has its message");
}

// Works out each expected value from `input` alone, so `input` must be the copy the merge did not
// consume. The first check that fails ends the process.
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

  // Without a stored record the merge is held to empty overrides and version 0.
  const ManualOverrides overrides = existing ? existing->manual_overrides : ManualOverrides{};
  require(record.manual_overrides == overrides, "the stored overrides are carried");
  require(record.version == (existing ? existing->version : 0), "the stored version is carried");
  const std::optional<std::string>& override_value = overrides.discord_username;
  // Presence decides, not content: an override holding an empty string still wins.
  require(
      record.discord_username == (override_value ? override_value : input.github.discord_username),
      "the override wins over the provider's Discord user name");

  const std::optional<std::string> stored_name =
      existing ? existing->discord_username : std::nullopt;
  // Compares with the stored name, not the override, and needs both names: a name missing on
  // either side is no difference.
  const bool providers_differ =
      github.discord_username && stored_name && *github.discord_username != *stored_name;
  // An absent provider name is unequal to a present override, so that case expects a note too,
  // with no provider value in it.
  const bool override_differs = override_value && override_value != github.discord_username;

  // A differing override alone raises no discrepancy, and neither does the one kept in the stored
  // record.
  require(record.discrepancy.detected ==
              (providers_differ || !input.shopify_customer.missing_fields.empty()),
          "the discrepancy is detected from a differing name or missing fields");
  require(record.discrepancy.message.has_value() == record.discrepancy.detected,
          "the warning text is present exactly when a discrepancy is detected");
  require(!record.discrepancy.message ||
              record.discrepancy.message == std::optional<std::string>(kDiscrepancyMessage),
          "the warning text");

  const std::vector<ConflictNote>& notes = result.conflict_notes;
  // With provider "a", stored "b" and override "c" both conditions hold and two notes are
  // expected; with override "a" only the first holds and one is.
  const std::size_t expected_notes = (providers_differ ? 1U : 0U) + (override_differs ? 1U : 0U);
  require(notes.size() == expected_notes, "one note per differing name and overriding value");
  // The order of the notes is fixed: the provider difference comes first, and the override note
  // takes index 0 only when there is none.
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
  // Each call starts a new reader at the first byte, which is what makes the two inputs equal.
  const MergeInput expected = decode_input(bytes);
  const MergeResult result = merge_recipient(decode_input(bytes));
  check_merge(expected, result);
  return 0;
}
