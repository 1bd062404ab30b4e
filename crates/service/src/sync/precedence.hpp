#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "service/records/fields.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/sync/provenance.hpp"

namespace service::detail {

// One place the merge may take a field's value from: a source and the name
// of the source's field.
struct Candidate {
  FieldSource source = FieldSource::None;
  std::string_view field{};
};

// Where the merge takes one field of the merged record from: its
// candidates in order of precedence, the unused ones `None`. A field with no
// candidate at all is computed by the merge itself.
struct Precedence {
  std::string_view field{};
  std::array<Candidate, 2> candidates{};
};

// A field that the merge takes from `source`'s field `source_field` alone.
constexpr Precedence taken_from(std::string_view field, FieldSource source,
                                std::string_view source_field) {
  return Precedence{.field = field,
                    .candidates = {Candidate{.source = source, .field = source_field}}};
}

// The merge's order of precedence, field by field. The checks below make
// sure that it names every field of the merged record once, and only fields
// that its sources have.
inline constexpr std::array kPrecedence{
    taken_from("github_login", FieldSource::Github, "github_login"),
    taken_from("github_id", FieldSource::Github, "github_id"),
    taken_from("shopify_customer_id", FieldSource::ShopifyCustomer, "shopify_customer_id"),
    taken_from("shopify_order_id", FieldSource::ShopifyShipment, "order_id"),
    // A manual override wins; the stored record's own name is only compared.
    Precedence{
        .field = "discord_username",
        .candidates = {Candidate{.source = FieldSource::ManualOverride,
                                 .field = "discord_username"},
                       Candidate{.source = FieldSource::Github, .field = "discord_username"}}},
    taken_from("profile_text_1", FieldSource::Github, "profile_text_1"),
    taken_from("missing_fields", FieldSource::ShopifyCustomer, "missing_fields"),
    // Computed by the merge from the Discord steps and the missing fields.
    Precedence{.field = "discrepancy"},
    taken_from("manual_overrides", FieldSource::Stored, "manual_overrides"),
    taken_from("version", FieldSource::Stored, "version"),
    taken_from("profile_text_5", FieldSource::Github, "profile_text_5"),
    taken_from("profile_text_7", FieldSource::Github, "profile_text_7"),
    taken_from("profile_text_8", FieldSource::Github, "profile_text_8"),
    taken_from("profile_list_1", FieldSource::Github, "profile_list_1"),
    taken_from("profile_list_2", FieldSource::Github, "profile_list_2"),
};

// The names of the fields of `Record`, in declaration order.
template <DescribedRecord Record>
inline constexpr auto kFieldNames = std::apply(
    [](const auto&... field) {
      return std::array<std::string_view, sizeof...(field)>{field.name...};
    },
    RecordFields<Record>::list);

template <DescribedRecord Record>
constexpr bool has_field(std::string_view name) {
  for (const std::string_view field : kFieldNames<Record>) {
    if (field == name) {
      return true;
    }
  }
  return false;
}

// Whether `candidate` names a field its source has (or, for `None`, none).
constexpr bool names_a_field(const Candidate& candidate) {
  switch (candidate.source) {
    case FieldSource::Github: return has_field<GithubIdentity>(candidate.field);
    case FieldSource::ShopifyCustomer: return has_field<ShopifyCustomer>(candidate.field);
    case FieldSource::ShopifyShipment: return has_field<ShopifyShipment>(candidate.field);
    case FieldSource::Stored: return has_field<MergedRecipient>(candidate.field);
    case FieldSource::ManualOverride: return has_field<ManualOverrides>(candidate.field);
    case FieldSource::None: return candidate.field.empty();
  }
  return false;
}

// The entry of `field` in `kPrecedence`, or `kPrecedence.size()` when it has none.
constexpr std::size_t precedence_index(std::string_view field) {
  for (std::size_t index = 0; index < kPrecedence.size(); ++index) {
    if (kPrecedence.at(index).field == field) {
      return index;
    }
  }
  return kPrecedence.size();
}

constexpr bool precedence_is_complete() {
  if (kPrecedence.size() != field_count<MergedRecipient>) {
    return false;
  }
  for (const std::string_view field : kFieldNames<MergedRecipient>) {
    if (precedence_index(field) == kPrecedence.size()) {
      return false;
    }
  }
  for (const Precedence& precedence : kPrecedence) {
    for (const Candidate& candidate : precedence.candidates) {
      if (!names_a_field(candidate)) {
        return false;
      }
    }
  }
  return true;
}

static_assert(precedence_is_complete(),
              "kPrecedence must name every field of MergedRecipient once, each candidate a field "
              "of its source");

}  // namespace service::detail
