#pragma once

// The property that ties explain_merge to merge_recipient, shared by the
// property test and the fuzz target: every source that explain_merge names
// holds exactly the value the merge produced, every field it calls sourceless
// holds its default (the discrepancy: what the merge computes), and its
// Discord steps predict the notes the merge raised.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "service/service.hpp"

namespace service::support {

namespace provenance_detail {

template <typename Member>
bool holds_value(const Member& member) {
  if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    return member.has_value();
  } else {
    return true;
  }
}

// Whether a source's value equals the merged value. The identity's login
// and account id are plain texts where the merged record's id is optional;
// values of unrelated types are never equal.
template <typename SourceMember, typename MergedMember>
bool same_value(const SourceMember& source, const MergedMember& merged) {
  if constexpr (std::is_same_v<SourceMember, MergedMember>) {
    return source == merged;
  } else if constexpr (std::is_same_v<SourceMember, std::string> &&
                       std::is_same_v<MergedMember, std::optional<std::string>>) {
    return merged == source;
  } else {
    return false;
  }
}

// Calls `visit(record)` with the record that `source` names in `input`;
// returns false, without calling it, when the input has no such record.
template <typename Visit>
bool with_source(const MergeInput& input, FieldSource source, const Visit& visit) {
  switch (source) {
    case FieldSource::Github: visit(input.github); return true;
    case FieldSource::ShopifyCustomer: visit(input.shopify_customer); return true;
    case FieldSource::ShopifyShipment: visit(input.shopify_shipment); return true;
    case FieldSource::Stored:
      if (input.existing) {
        visit(*input.existing);
      }
      return input.existing.has_value();
    case FieldSource::ManualOverride:
      if (input.existing) {
        visit(input.existing->manual_overrides);
      }
      return input.existing.has_value();
    case FieldSource::None: return false;
  }
  return false;
}

// What is wrong with the claim that `entry.source` supplied `merged`, or nothing.
template <typename MergedMember>
std::optional<std::string> check_named_source(const MergeInput& input, const FieldProvenance& entry,
                                              const MergedMember& merged) {
  bool found = false;
  bool present = false;
  bool equal = false;
  const bool in_input = with_source(input, entry.source, [&](const auto& record) {
    for_each_field(record, [&](std::string_view name, const auto& member) {
      if (name == entry.source_field) {
        found = true;
        present = holds_value(member);
        equal = same_value(member, merged);
      }
    });
  });
  if (!in_input) {
    return "names a source that the input does not have";
  }
  if (!found) {
    return "names a field that its source does not have";
  }
  if (!present) {
    return "names a source that holds no value";
  }
  if (!equal) {
    return "names a source whose value differs from the merged one";
  }
  return std::nullopt;
}

// The messages of the notes that `steps` say the merge raised, in order.
inline std::vector<std::string> predicted_messages(const DiscordUsernameSteps& steps) {
  std::vector<std::string> messages;
  if (steps.differs_noted) {
    messages.emplace_back("field discord_username differs between providers");
  }
  if (steps.override_preserved_noted) {
    messages.emplace_back("manual override preserved");
  }
  return messages;
}

}  // namespace provenance_detail

// What is wrong with `provenance`, explain_merge's answer for `input`, given
// `result`, what merge_recipient made of an equal input: a description of
// the first claim that does not hold, or nothing when all hold.
inline std::optional<std::string> provenance_violation(const MergeInput& input,
                                                       const MergeProvenance& provenance,
                                                       const MergeResult& result) {
  using namespace provenance_detail;
  const DiscordUsernameSteps& steps = provenance.discord_username;
  std::optional<std::string> violation;
  std::size_t index = 0;
  for_each_field(result.record, [&](std::string_view name, const auto& merged) {
    const FieldProvenance& entry = provenance.fields.at(index++);
    if (violation) {
      return;
    }
    std::optional<std::string> problem;
    if (entry.field != name) {
      problem = "is listed out of the record's order";
    } else if (entry.source == FieldSource::None) {
      if (!entry.source_field.empty()) {
        problem = "is sourceless but names a source field";
      } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(merged)>, Discrepancy>) {
        if (merged.detected !=
            (steps.differs_noted || !input.shopify_customer.missing_fields.empty())) {
          problem = "is detected other than the steps and the missing fields say";
        }
      } else if (!(merged == std::remove_cvref_t<decltype(merged)>{})) {
        problem = "is sourceless but holds a value other than its default";
      }
    } else {
      problem = check_named_source(input, entry, merged);
    }
    if (problem) {
      violation = std::string(name) + " (source " + std::string(field_source_name(entry.source)) +
                  "): " + *problem;
    }
  });
  if (violation) {
    return violation;
  }

  const std::optional<FieldProvenance> discord = provenance.find("discord_username");
  if (!discord || steps.override_wins != (discord->source == FieldSource::ManualOverride)) {
    return "discord_username: the override wins exactly when the override is its source";
  }
  std::vector<std::string> messages;
  messages.reserve(result.conflict_notes.size());
  for (const ConflictNote& note : result.conflict_notes) {
    messages.push_back(note.message);
  }
  if (messages != predicted_messages(steps)) {
    return "discord_username: the steps do not predict the notes the merge raised";
  }
  return std::nullopt;
}

}  // namespace service::support
