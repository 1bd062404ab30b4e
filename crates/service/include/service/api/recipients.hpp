#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/records/fields.hpp"
#include "service/store/store_error.hpp"

namespace service {

/// The in-memory store (service/db/repository.hpp), which
/// `get_recipient_snapshot` reads.
class RecipientRepository;

/// One extra value taken from a recipient's links.
struct ExtraValueEntry {
  std::string name{};                    ///< always empty
  std::string value{};                   ///< the link's `extra_value`
  std::optional<std::string> comment{};  ///< always absent

  /// Equal when every field is equal.
  friend bool operator==(const ExtraValueEntry&, const ExtraValueEntry&) = default;
};

/// A self-contained, read-only view of one stored recipient. Owns everything
/// it holds; later changes to the store do not reach it.
///
/// The primary link is the first returned link with a `preferred_value`, or
/// else the first returned link; a recipient without links has none.
struct RecipientSnapshot {
  /// The record's `github_login`: the key it is stored under.
  std::string github_login{};
  /// `discord_username` when present (even when empty), else `github_login`.
  std::string display_name{};
  std::optional<std::string> discord_username{};     ///< the record's `discord_username`
  std::optional<std::string> profile_text_1{};       ///< the record's `profile_text_1`
  std::optional<std::string> shopify_customer_id{};  ///< the record's `shopify_customer_id`
  std::optional<std::string> shopify_order_id{};     ///< the record's `shopify_order_id`
  std::optional<std::string> reserved_text_1{};      ///< always absent
  /// The primary link's `preferred_value`.
  std::optional<std::string> preferred_value{};
  std::optional<std::string> reserved_text_2{};  ///< always absent
  /// At most one entry: the `extra_value` of the first link that has one.
  std::vector<ExtraValueEntry> extra_values{};
  /// The labels of the returned items, in their order.
  std::vector<std::string> item_labels{};
  /// Some entry of `missing_fields` is exactly "stale".
  bool stale = false;
  bool discrepancy_warning = false;                  ///< the stored discrepancy's `detected`
  std::optional<std::string> discrepancy_message{};  ///< the stored discrepancy's `message`
  /// `missing_fields` is not empty.
  bool incomplete = false;
  std::uint64_t link_count = 0;               ///< the number of links the load returned
  std::uint64_t item_count = 0;               ///< the number of items the load returned
  std::vector<std::string> missing_fields{};  ///< the record's `missing_fields`
  /// Always equal to `item_labels`.
  std::vector<std::string> linked_item_labels{};
  /// The primary link's `link_id` when it has a `preferred_value`.
  std::optional<std::string> primary_link_id{};
  /// The labels of the returned items that belong to the primary link.
  std::vector<std::string> primary_link_item_labels{};
  /// Always equal to `preferred_value`.
  std::optional<std::string> primary_preferred_value{};

  /// Equal when every field is equal.
  friend bool operator==(const RecipientSnapshot&, const RecipientSnapshot&) = default;
};

/// The snapshot of a loaded recipient, by the rules of `RecipientSnapshot`; every store's
/// snapshot is this function of what its load returned. Consumes `recipient`
/// and never fails.
[[nodiscard]] RecipientSnapshot build_recipient_snapshot(StoredRecipient recipient);

/// The error of a recipient no record is stored for: NotFound with the message
/// `recipient <key> not found`, the key exactly as given.
[[nodiscard]] StoreError recipient_not_found(std::string_view recipient_key);

/// Builds the snapshot of the recipient stored under `recipient_key` (matched
/// exactly). Fails only with `recipient_not_found(recipient_key)`, as the
/// API's NotFound (see `to_service_error`). Reads the store, never changes it.
[[nodiscard]] std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    const RecipientRepository& repository, std::string_view recipient_key);

/// The fields of `ExtraValueEntry`, in declaration order.
template <>
struct RecordFields<ExtraValueEntry> {
  /// One `Field` per member.
  static constexpr std::tuple list{Field{.name = "name", .member = &ExtraValueEntry::name},
                                   Field{.name = "value", .member = &ExtraValueEntry::value},
                                   Field{.name = "comment", .member = &ExtraValueEntry::comment}};
  /// Does not compile once ExtraValueEntry gains a field that `list` lacks.
  static constexpr void all_fields_listed(ExtraValueEntry& checked) {
    [[maybe_unused]] auto& [name, value, comment] = checked;
  }
};

/// The fields of `RecipientSnapshot`, in declaration order.
template <>
struct RecordFields<RecipientSnapshot> {
  /// One `Field` per member.
  static constexpr std::tuple list{
      Field{.name = "github_login", .member = &RecipientSnapshot::github_login},
      Field{.name = "display_name", .member = &RecipientSnapshot::display_name},
      Field{.name = "discord_username", .member = &RecipientSnapshot::discord_username},
      Field{.name = "profile_text_1", .member = &RecipientSnapshot::profile_text_1},
      Field{.name = "shopify_customer_id", .member = &RecipientSnapshot::shopify_customer_id},
      Field{.name = "shopify_order_id", .member = &RecipientSnapshot::shopify_order_id},
      Field{.name = "reserved_text_1", .member = &RecipientSnapshot::reserved_text_1},
      Field{.name = "preferred_value", .member = &RecipientSnapshot::preferred_value},
      Field{.name = "reserved_text_2", .member = &RecipientSnapshot::reserved_text_2},
      Field{.name = "extra_values", .member = &RecipientSnapshot::extra_values},
      Field{.name = "item_labels", .member = &RecipientSnapshot::item_labels},
      Field{.name = "stale", .member = &RecipientSnapshot::stale},
      Field{.name = "discrepancy_warning", .member = &RecipientSnapshot::discrepancy_warning},
      Field{.name = "discrepancy_message", .member = &RecipientSnapshot::discrepancy_message},
      Field{.name = "incomplete", .member = &RecipientSnapshot::incomplete},
      Field{.name = "link_count", .member = &RecipientSnapshot::link_count},
      Field{.name = "item_count", .member = &RecipientSnapshot::item_count},
      Field{.name = "missing_fields", .member = &RecipientSnapshot::missing_fields},
      Field{.name = "linked_item_labels", .member = &RecipientSnapshot::linked_item_labels},
      Field{.name = "primary_link_id", .member = &RecipientSnapshot::primary_link_id},
      Field{.name = "primary_link_item_labels",
            .member = &RecipientSnapshot::primary_link_item_labels},
      Field{.name = "primary_preferred_value",
            .member = &RecipientSnapshot::primary_preferred_value}};
  /// Does not compile once RecipientSnapshot gains a field that `list` lacks.
  static constexpr void all_fields_listed(RecipientSnapshot& checked) {
    [[maybe_unused]] auto& [github_login, display_name, discord_username, profile_text_1,
                            shopify_customer_id, shopify_order_id, reserved_text_1, preferred_value,
                            reserved_text_2, extra_values, item_labels, stale, discrepancy_warning,
                            discrepancy_message, incomplete, link_count, item_count, missing_fields,
                            linked_item_labels, primary_link_id, primary_link_item_labels,
                            primary_preferred_value] = checked;
  }
};

}  // namespace service
