#include "service/sync/provenance.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "service/records/fields.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merged_recipient.hpp"
#include "sync/precedence.hpp"

namespace service {

namespace {

template <typename Member>
constexpr bool holds_value(const Member& member) {
  if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    return member.has_value();
  } else {
    return true;
  }
}

// Whether the field `name` of `record` holds a value: a present optional text,
// or a field of any other kind.
template <DescribedRecord Record>
bool field_holds_value(const Record& record, std::string_view name) {
  bool holds = false;
  for_each_field(record, [&](std::string_view field, const auto& member) {
    if (field == name) {
      holds = holds_value(member);
    }
  });
  return holds;
}

// Whether `candidate`'s source is in `input` and holds a value in its field.
bool supplies(const MergeInput& input, const detail::Candidate& candidate) {
  switch (candidate.source) {
    case FieldSource::Github: return field_holds_value(input.github, candidate.field);
    case FieldSource::ShopifyCustomer:
      return field_holds_value(input.shopify_customer, candidate.field);
    case FieldSource::ShopifyShipment:
      return field_holds_value(input.shopify_shipment, candidate.field);
    case FieldSource::Stored:
      return input.existing && field_holds_value(*input.existing, candidate.field);
    case FieldSource::ManualOverride:
      return input.existing && field_holds_value(input.existing->manual_overrides, candidate.field);
    case FieldSource::None: return false;
  }
  return false;
}

// The merge's decisions on the Discord user name: the comparison with the
// stored name, the choice, and the note on an override that won.
DiscordUsernameSteps discord_username_steps(const MergeInput& input) {
  const std::optional<std::string> no_value;
  const std::optional<std::string>& provider = input.github.discord_username;
  const std::optional<std::string>& stored =
      input.existing ? input.existing->discord_username : no_value;
  const std::optional<std::string>& override_value =
      input.existing ? input.existing->manual_overrides.discord_username : no_value;

  DiscordUsernameSteps steps;
  // A name only one side knows is no disagreement.
  steps.differs_noted = provider && stored && *provider != *stored;
  steps.override_wins = override_value.has_value();
  steps.override_preserved_noted = steps.override_wins && override_value != provider;
  return steps;
}

}  // namespace

std::optional<FieldProvenance> MergeProvenance::find(std::string_view field) const noexcept {
  for (const FieldProvenance& entry : fields) {
    if (entry.field == field) {
      return entry;
    }
  }
  return std::nullopt;
}

MergeProvenance explain_merge(const MergeInput& input) {
  MergeProvenance provenance;
  provenance.discord_username = discord_username_steps(input);
  for (std::size_t index = 0; index < provenance.fields.size(); ++index) {
    const std::string_view field = detail::kFieldNames<MergedRecipient>.at(index);
    FieldProvenance& entry = provenance.fields.at(index);
    entry.field = field;
    for (const detail::Candidate& candidate :
         detail::kPrecedence.at(detail::precedence_index(field)).candidates) {
      if (supplies(input, candidate)) {
        entry.source = candidate.source;
        entry.source_field = candidate.field;
        break;
      }
    }
  }
  return provenance;
}

}  // namespace service
