/*
 * Translates feed entry kinds to and from their text names, and maps a save's `ChangeKind` to the
 * feed's kind. Both name lookups scan the same table, so a name that is written can be parsed back
 * to its kind.
 */
#include "service/store/change_feed.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "service/store/history.hpp"

namespace service {
namespace {

// The names of the kinds, in the order of the enumeration.
constexpr std::array<std::pair<FeedEntryKind, std::string_view>, 6> kKindNames{{
    {FeedEntryKind::Merge, "merge"},
    {FeedEntryKind::Override, "override"},
    {FeedEntryKind::Revert, "revert"},
    {FeedEntryKind::Erase, "erase"},
    {FeedEntryKind::Link, "link"},
    {FeedEntryKind::Item, "item"},
}};

}  // namespace

std::string_view feed_entry_kind_name(FeedEntryKind kind) noexcept {
  for (const auto& [each, name] : kKindNames) {
    if (each == kind) {
      return name;
    }
  }
  // Reached only by a value that is not in the table.
  return "merge";
}

// The match is exact, case included: "merge" parses, while "Merge" gives an absent result.
std::optional<FeedEntryKind> parse_feed_entry_kind(std::string_view name) noexcept {
  for (const auto& [kind, each] : kKindNames) {
    if (each == name) {
      return kind;
    }
  }
  return std::nullopt;
}

FeedEntryKind feed_entry_kind(ChangeKind kind) noexcept {
  switch (kind) {
    case ChangeKind::Override: return FeedEntryKind::Override;
    case ChangeKind::Revert: return FeedEntryKind::Revert;
    // Leaves the switch for the shared return below, which also gives a result for values outside
    // the enumeration.
    case ChangeKind::Merge: break;
  }
  return FeedEntryKind::Merge;
}

}  // namespace service
