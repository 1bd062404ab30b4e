/*
 * Builds the flat snapshot of a recipient from its stored record, links and items. The lookup
 * loads the recipient by key, reports a miss as a not-found error, and otherwise hands the loaded
 * value over to the builder. The builder chooses a primary link, collects labels and derives the
 * flags, then moves the remaining parts into the result. Since it empties its input as it goes,
 * whatever is computed from a part must be computed before that part is moved.
 */
#include "service/api/recipients.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/api/service_error.hpp"
#include "service/db/repository.hpp"
#include "service/db/store_records.hpp"
#include "service/records/merged_recipient.hpp"

namespace service {

namespace {

// The first link with a preferred value, else the first link; null when none.
RecipientLink* primary_link(std::vector<RecipientLink>& links) {
  // A preferred value that is present but empty still counts. The pointer returned refers into the
  // vector, so it holds only while the links are not added to or removed.
  const auto preferred = std::ranges::find_if(
      links, [](const RecipientLink& link) { return link.preferred_value.has_value(); });
  if (preferred != links.end()) {
    return &*preferred;
  }
  return links.empty() ? nullptr : &links.front();
}

// Takes the first `extra_value` of `links` out of them.
std::vector<ExtraValueEntry> take_extra_values(std::vector<RecipientLink>& links) {
  // Holds at most one entry. Every link is a candidate in order, not just the primary one, so the
  // value may come from a different link than the preferred value does.
  std::vector<ExtraValueEntry> entries;
  for (RecipientLink& link : links) {
    if (link.extra_value) {
      entries.push_back(ExtraValueEntry{.value = std::move(*link.extra_value)});
      break;
    }
  }
  return entries;
}

std::vector<std::string> labels_of_link(const std::vector<LinkedItem>& items,
                                        std::string_view link_id) {
  std::vector<std::string> labels;
  // Counting first lets the labels be added without reallocating; they keep the order of the
  // items.
  labels.reserve(static_cast<std::size_t>(std::ranges::count_if(
      items, [link_id](const LinkedItem& item) { return item.link_id == link_id; })));
  for (const LinkedItem& item : items) {
    if (item.link_id == link_id) {
      labels.push_back(item.label);
    }
  }
  return labels;
}

}  // namespace

// The key is inserted unchanged: key abc gives the message "recipient abc not found".
StoreError recipient_not_found(std::string_view recipient_key) {
  std::string message = "recipient ";
  message.append(recipient_key).append(" not found");
  return {StoreError::Code::NotFound, std::move(message)};
}

std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    const RecipientRepository& repository, std::string_view recipient_key) {
  std::optional<StoredRecipient> loaded = repository.load_recipient(recipient_key);
  if (!loaded) {
    // The error is built as a store error and then converted, so the wording of a miss is defined
    // in one place.
    return std::unexpected(to_service_error(recipient_not_found(recipient_key)));
  }
  return build_recipient_snapshot(std::move(*loaded));
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): consumed; its parts are moved out
RecipientSnapshot build_recipient_snapshot(StoredRecipient recipient) {
  // The recipient is this call's own, so what the snapshot takes from it
  // once is moved; only values it holds twice are copied.
  MergedRecipient& record = recipient.record;
  std::vector<RecipientLink>& links = recipient.links;
  std::vector<LinkedItem>& items = recipient.items;

  RecipientLink* primary = primary_link(links);
  std::optional<std::string> primary_link_id;
  std::optional<std::string> primary_preferred_value;
  std::vector<std::string> primary_link_item_labels;
  if (primary != nullptr) {
    // Must run before the link's id is moved out below, because the labels are matched by that id.
    primary_link_item_labels = labels_of_link(items, primary->link_id);
    primary_preferred_value = std::move(primary->preferred_value);
    // The id is reported only together with a preferred value. When no link has one, the first
    // link still supplies the item labels, but the primary link id stays absent.
    if (primary_preferred_value) {
      primary_link_id = std::move(primary->link_id);
    }
  }

  std::vector<std::string> item_labels;
  std::vector<std::string> linked_item_labels;
  item_labels.reserve(items.size());
  linked_item_labels.reserve(items.size());
  for (LinkedItem& item : items) {
    // Copy first, then move: in the other order the copy would be taken from a moved-from label.
    // Both lists end up with the same labels in the same order.
    item_labels.push_back(item.label);
    linked_item_labels.push_back(std::move(item.label));
  }

  // The marker is itself an entry of the missing fields, so a stale recipient is also incomplete.
  const bool stale =
      std::ranges::find(record.missing_fields, "stale") != record.missing_fields.end();
  const bool incomplete = !record.missing_fields.empty();
  // A copy, since both names are moved into the snapshot as well. A Discord name that is present
  // but empty is used as it is; only an absent one falls back to the login.
  std::string display_name = record.discord_username.value_or(record.github_login);
  const std::uint64_t link_count = links.size();
  const std::uint64_t item_count = items.size();

  // Braced initialisers are evaluated in the order written, so the preferred value is copied into
  // its first field before the last field moves it.
  return RecipientSnapshot{
      .github_login = std::move(record.github_login),
      .display_name = std::move(display_name),
      .discord_username = std::move(record.discord_username),
      .profile_text_1 = std::move(record.profile_text_1),
      .shopify_customer_id = std::move(record.shopify_customer_id),
      .shopify_order_id = std::move(record.shopify_order_id),
      .reserved_text_1 = std::nullopt,
      .preferred_value = primary_preferred_value,
      .reserved_text_2 = std::nullopt,
      .extra_values = take_extra_values(links),
      .item_labels = std::move(item_labels),
      .stale = stale,
      .discrepancy_warning = record.discrepancy.detected,
      .discrepancy_message = std::move(record.discrepancy.message),
      .incomplete = incomplete,
      .link_count = link_count,
      .item_count = item_count,
      .missing_fields = std::move(record.missing_fields),
      .linked_item_labels = std::move(linked_item_labels),
      .primary_link_id = std::move(primary_link_id),
      .primary_link_item_labels = std::move(primary_link_item_labels),
      .primary_preferred_value = std::move(primary_preferred_value),
  };
}

}  // namespace service
