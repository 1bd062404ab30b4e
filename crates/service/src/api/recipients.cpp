#include "service/api/recipients.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace service {

namespace {

// The first link with a preferred value, else the first link; null when none.
const RecipientLink* primary_link(const std::vector<RecipientLink>& links) {
  const auto preferred = std::ranges::find_if(
      links, [](const RecipientLink& link) { return link.preferred_value.has_value(); });
  if (preferred != links.end()) {
    return &*preferred;
  }
  return links.empty() ? nullptr : &links.front();
}

std::vector<ExtraValueEntry> extra_values_of(const std::vector<RecipientLink>& links) {
  std::vector<ExtraValueEntry> entries;
  for (const RecipientLink& link : links) {
    if (link.extra_value) {
      entries.push_back(ExtraValueEntry{.value = *link.extra_value});
      break;
    }
  }
  return entries;
}

}  // namespace

std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    const RecipientRepository& repository, std::string_view recipient_key) {
  std::optional<StoredRecipient> loaded = repository.load_recipient(recipient_key);
  if (!loaded) {
    std::string message = "recipient ";
    message.append(recipient_key).append(" not found");
    return std::unexpected(ServiceError(ServiceError::Kind::NotFound, std::move(message)));
  }
  MergedRecipient& record = loaded->record;
  std::vector<RecipientLink>& links = loaded->links;
  const std::vector<LinkedItem>& items = loaded->items;

  std::vector<std::string> item_labels;
  item_labels.reserve(items.size());
  for (const LinkedItem& item : items) {
    item_labels.push_back(item.label);
  }

  const RecipientLink* primary = primary_link(links);
  std::optional<std::string> primary_link_id;
  std::optional<std::string> primary_preferred_value;
  std::vector<std::string> primary_link_item_labels;
  if (primary != nullptr) {
    primary_preferred_value = primary->preferred_value;
    if (primary->preferred_value) {
      primary_link_id = primary->link_id;
    }
    for (const LinkedItem& item : items) {
      if (item.link_id == primary->link_id) {
        primary_link_item_labels.push_back(item.label);
      }
    }
  }

  const bool stale =
      std::ranges::find(record.missing_fields, "stale") != record.missing_fields.end();
  const bool incomplete = !record.missing_fields.empty();
  // The loaded copy is this call's own, so its texts move into the snapshot.
  std::string display_name = record.discord_username.value_or(record.github_login);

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
      .extra_values = extra_values_of(links),
      .item_labels = item_labels,
      .stale = stale,
      .discrepancy_warning = record.discrepancy.detected,
      .discrepancy_message = std::move(record.discrepancy.message),
      .incomplete = incomplete,
      .link_count = links.size(),
      .item_count = items.size(),
      .missing_fields = std::move(record.missing_fields),
      .linked_item_labels = std::move(item_labels),
      .primary_link_id = std::move(primary_link_id),
      .primary_link_item_labels = std::move(primary_link_item_labels),
      .primary_preferred_value = std::move(primary_preferred_value),
  };
}

}  // namespace service
