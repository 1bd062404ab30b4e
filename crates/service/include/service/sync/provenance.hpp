#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "service/records/fields.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merged_recipient.hpp"

namespace service {

/// Where the value of one field of a merged record came from.
enum class FieldSource : std::uint8_t {
  Github,           ///< the GitHub identity, `MergeInput::github`
  ShopifyCustomer,  ///< the Shopify customer, `MergeInput::shopify_customer`
  ShopifyShipment,  ///< the Shopify shipment, `MergeInput::shopify_shipment`
  Stored,           ///< the stored record, `MergeInput::existing`
  ManualOverride,   ///< the stored record's manual overrides, `existing->manual_overrides`
  None,             ///< no source supplied the value (see `explain_merge`)
};

/// The name of `source` in lower snake case, as clients see it: `github`,
/// `shopify_customer`, `shopify_shipment`, `stored`, `manual_override` or
/// `none`. The text is static.
[[nodiscard]] std::string_view field_source_name(FieldSource source) noexcept;

/// Where one field of a merged record got its value. Both names are static
/// texts, so a copy stays valid for as long as the program runs.
struct FieldProvenance {
  /// The field of `MergedRecipient`, named as `RecordFields<MergedRecipient>` names it.
  std::string_view field{};
  FieldSource source = FieldSource::None;  ///< the source that supplied the value
  /// The field of the source that held the value, named as the source's
  /// `RecordFields` names it: the same name as `field`, except `order_id` for
  /// `shopify_order_id`. Empty when `source` is `None`.
  std::string_view source_field{};

  /// Equal when every field is equal.
  friend bool operator==(const FieldProvenance&, const FieldProvenance&) = default;
};

/// How the merge decided the Discord user name, in the order of its steps.
struct DiscordUsernameSteps {
  /// The provider's name and the stored record's name were both present and
  /// differed byte for byte, so the note "field discord_username differs
  /// between providers" was raised first; it sets the discrepancy.
  bool differs_noted = false;
  /// The stored record holds a manual override of the name, and the override
  /// was chosen. When false the provider's name was chosen, present or absent.
  bool override_wins = false;
  /// The override was chosen and differs from the provider's name (an absent
  /// provider name differs from any override), so the note "manual override
  /// preserved" was raised after any other; it does not set the discrepancy.
  bool override_preserved_noted = false;

  /// Equal when every field is equal.
  friend bool operator==(const DiscordUsernameSteps&, const DiscordUsernameSteps&) = default;
};

/// Why each field of a merged record holds its value. A plain, copyable value.
struct MergeProvenance {
  /// One entry for every field of `MergedRecipient`, in the order of
  /// `RecordFields<MergedRecipient>`.
  std::array<FieldProvenance, field_count<MergedRecipient>> fields{};
  /// The steps that decided `discord_username`.
  DiscordUsernameSteps discord_username{};

  /// The entry of the field named `field`; absent when `MergedRecipient` has
  /// no field of that name.
  [[nodiscard]] std::optional<FieldProvenance> find(std::string_view field) const noexcept;

  /// Equal when every field is equal.
  friend bool operator==(const MergeProvenance&, const MergeProvenance&) = default;
};

/// Tells, for the record that `merge_recipient` makes of `input`, which source
/// supplied each field, and how the Discord user name was decided. Reads
/// `input` only; leaves it untouched and never fails. For any input, the
/// entries agree with what `merge_recipient` returns for an equal input.
///
/// The rule for every field: the merge takes a field from its sources in an
/// order of precedence, and the field's source is the first of them that is
/// in the input and holds a value there. An optional text holds a value when
/// it is present (an empty text is present); a text, list, number or record
/// that the source has always holds one, even when empty or zero. When no
/// source holds a value the source is `None`, and the field holds its default
/// (an absent text; for `version` 0; for `manual_overrides` no override). So
/// the source of an optional text is `None` exactly when the merged value is
/// absent, and a named source always holds exactly the merged value.
///
/// The orders of precedence:
/// - `github_login`, `github_id`, `profile_text_1`, `profile_text_5`,
///   `profile_text_7`, `profile_text_8`, `profile_list_1`, `profile_list_2`:
///   `Github` only. The login, the account id and the lists are always
///   there, so only an absent profile text gives `None`.
/// - `discord_username`: `ManualOverride`, then `Github`; `None` when there
///   is neither an override nor a provider name. The stored record's own
///   name is only compared, never taken.
/// - `shopify_customer_id`, `missing_fields`: `ShopifyCustomer` only.
/// - `shopify_order_id`: `ShopifyShipment` only, from its `order_id`.
/// - `manual_overrides`, `version`: `Stored` only, so `None` without a
///   stored record. A stored record without an override supplies "no
///   override"; one of version 0 supplies 0.
/// - `discrepancy`: always `None`. No source supplies it; the merge computes
///   it: detected exactly when `discord_username.differs_noted` is true or
///   the Shopify customer's `missing_fields` is not empty.
///
/// Nothing of the stored record besides its overrides, its version and (for
/// the comparison) its Discord user name ever counts, so its ids, profile
/// data and missing fields are never a source.
[[nodiscard]] MergeProvenance explain_merge(const MergeInput& input);

/// The fields of `FieldProvenance`, in declaration order.
template <>
struct RecordFields<FieldProvenance> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "field", .member = &FieldProvenance::field},
      Field{.name = "source", .member = &FieldProvenance::source},
      Field{.name = "source_field", .member = &FieldProvenance::source_field}};
  /// Does not compile once FieldProvenance gains a field that `list` lacks.
  static constexpr void all_fields_listed(FieldProvenance& checked) {
    [[maybe_unused]] auto& [field, source, source_field] = checked;
  }
};

/// The fields of `DiscordUsernameSteps`, in declaration order.
template <>
struct RecordFields<DiscordUsernameSteps> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "differs_noted", .member = &DiscordUsernameSteps::differs_noted},
      Field{.name = "override_wins", .member = &DiscordUsernameSteps::override_wins},
      Field{.name = "override_preserved_noted",
            .member = &DiscordUsernameSteps::override_preserved_noted}};
  /// Does not compile once DiscordUsernameSteps gains a field that `list` lacks.
  static constexpr void all_fields_listed(DiscordUsernameSteps& checked) {
    [[maybe_unused]] auto& [differs_noted, override_wins, override_preserved_noted] = checked;
  }
};

/// The fields of `MergeProvenance`, in declaration order.
template <>
struct RecordFields<MergeProvenance> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "fields", .member = &MergeProvenance::fields},
      Field{.name = "discord_username", .member = &MergeProvenance::discord_username}};
  /// Does not compile once MergeProvenance gains a field that `list` lacks.
  static constexpr void all_fields_listed(MergeProvenance& checked) {
    [[maybe_unused]] auto& [fields, discord_username] = checked;
  }
};

}  // namespace service
