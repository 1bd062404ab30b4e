#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/records/fields.hpp"
#include "service/records/merged_recipient.hpp"

namespace service {

/// Ties a recipient key to a link identifier. A plain, copyable value.
struct RecipientLink {
  std::string link_id{};  ///< the link's identifier, its key in the store
  /// The `github_login` of the recipient the link belongs to.
  std::string recipient_key{};
  std::vector<std::string> labels{};  ///< carried unchanged; the library does not read them
  /// Makes the link the primary one of a snapshot; carried unchanged.
  std::optional<std::string> preferred_value{};
  /// The source of a snapshot's `extra_values`; carried unchanged.
  std::optional<std::string> extra_value{};
  std::int64_t stamp = 0;  ///< carried unchanged

  /// Equal when every field is equal.
  friend bool operator==(const RecipientLink&, const RecipientLink&) = default;
};

/// An item belonging to a link identifier. A plain, copyable value.
struct LinkedItem {
  std::string item_id{};  ///< the item's identifier, its key in the store
  /// The `link_id` of the link the item belongs to.
  std::string link_id{};
  std::string label{};                       ///< listed in a snapshot's item labels
  std::optional<std::string> detail{};       ///< carried unchanged
  std::optional<std::string> extra_value{};  ///< carried unchanged
  std::int64_t stamp = 0;                    ///< carried unchanged
  /// Only active items are returned by a load.
  bool active = false;

  /// Equal when every field is equal.
  friend bool operator==(const LinkedItem&, const LinkedItem&) = default;
};

/// Why a save was refused: the caller quoted a version other than the stored one.
struct VersionConflict {
  std::int64_t expected_version = 0;  ///< what the caller quoted
  std::int64_t current_version = 0;   ///< what the store holds under the key

  /// Equal when every field is equal.
  friend bool operator==(const VersionConflict&, const VersionConflict&) = default;
};

/// A loaded recipient: deep copies of its record, its links and their active
/// items. The order of `links` and `items` is unspecified.
struct StoredRecipient {
  MergedRecipient record{};            ///< the record, with the version it was saved as
  std::vector<RecipientLink> links{};  ///< the links whose `recipient_key` is the record's key
  std::vector<LinkedItem> items{};     ///< the active items of those links, each once

  /// Equal when every field is equal.
  friend bool operator==(const StoredRecipient&, const StoredRecipient&) = default;
};

/// The fields of `RecipientLink`, in declaration order.
template <>
struct RecordFields<RecipientLink> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "link_id", .member = &RecipientLink::link_id},
      Field{.name = "recipient_key", .member = &RecipientLink::recipient_key},
      Field{.name = "labels", .member = &RecipientLink::labels},
      Field{.name = "preferred_value", .member = &RecipientLink::preferred_value},
      Field{.name = "extra_value", .member = &RecipientLink::extra_value},
      Field{.name = "stamp", .member = &RecipientLink::stamp}};
  /// Does not compile once RecipientLink gains a field that `list` lacks.
  static constexpr void all_fields_listed(RecipientLink& checked) {
    [[maybe_unused]] auto& [link_id, recipient_key, labels, preferred_value, extra_value, stamp] =
        checked;
  }
};

/// The fields of `LinkedItem`, in declaration order.
template <>
struct RecordFields<LinkedItem> {
  /// One `Field` per member.
  static constexpr std::tuple list{Field{.name = "item_id", .member = &LinkedItem::item_id},
                                   Field{.name = "link_id", .member = &LinkedItem::link_id},
                                   Field{.name = "label", .member = &LinkedItem::label},
                                   Field{.name = "detail", .member = &LinkedItem::detail},
                                   Field{.name = "extra_value", .member = &LinkedItem::extra_value},
                                   Field{.name = "stamp", .member = &LinkedItem::stamp},
                                   Field{.name = "active", .member = &LinkedItem::active}};
  /// Does not compile once LinkedItem gains a field that `list` lacks.
  static constexpr void all_fields_listed(LinkedItem& checked) {
    [[maybe_unused]] auto& [item_id, link_id, label, detail, extra_value, stamp, active] = checked;
  }
};

/// The fields of `VersionConflict`, in declaration order.
template <>
struct RecordFields<VersionConflict> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "expected_version", .member = &VersionConflict::expected_version},
      Field{.name = "current_version", .member = &VersionConflict::current_version}};
  /// Does not compile once VersionConflict gains a field that `list` lacks.
  static constexpr void all_fields_listed(VersionConflict& checked) {
    [[maybe_unused]] auto& [expected_version, current_version] = checked;
  }
};

/// The fields of `StoredRecipient`, in declaration order.
template <>
struct RecordFields<StoredRecipient> {
  /// One `Field` per member.
  static constexpr std::tuple list{Field{.name = "record", .member = &StoredRecipient::record},
                                   Field{.name = "links", .member = &StoredRecipient::links},
                                   Field{.name = "items", .member = &StoredRecipient::items}};
  /// Does not compile once StoredRecipient gains a field that `list` lacks.
  static constexpr void all_fields_listed(StoredRecipient& checked) {
    [[maybe_unused]] auto& [record, links, items] = checked;
  }
};

}  // namespace service
