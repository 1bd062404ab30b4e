/*
 * Turns change-feed entries and pages into JSON and converts positions to and from decimal text.
 * An entry's position and a page's `next` both go through feed_position_text, whose output
 * parse_feed_position reads back.
 */
#include "json/feed_json.hpp"

#include <charconv>
#include <system_error>

#include <boost/json.hpp>

#include "json/history_json.hpp"
#include "json/record_json.hpp"

namespace recipientd::json {

std::string feed_position_text(service::FeedPosition position) {
  return std::to_string(position);
}

std::optional<service::FeedPosition> parse_feed_position(std::string_view text) {
  // Refusing leading zeros, signs and spaces leaves one text per position: "0" and "42" pass,
  // while "042", "+42" and "" do not.
  if (text.empty() || (text.size() > 1 && text.front() == '0') ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  service::FeedPosition position = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), position);
  // Only digits get this far, so what fails here is a number too large for FeedPosition.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return position;
}

boost::json::value feed_entry_to_json(const service::FeedEntry& entry) {
  boost::json::object out;
  out["position"] = feed_position_text(entry.position);
  if (!entry.login.empty()) {
    out["login"] = to_json(entry.login);
  }
  if (entry.version) {
    out["version"] = *entry.version;
  }
  out["kind"] = service::feed_entry_kind_name(entry.kind);
  out["actor"] = to_json(entry.actor);
  out["saved_at"] = rfc3339(entry.saved_at);
  if (entry.link_id) {
    out["link_id"] = to_json(*entry.link_id);
  }
  if (entry.item_id) {
    out["item_id"] = to_json(*entry.item_id);
  }
  return out;
}

boost::json::value feed_page_to_json(const service::FeedPage& page) {
  boost::json::array entries;
  entries.reserve(page.entries.size());
  for (const service::FeedEntry& entry : page.entries) {
    entries.push_back(feed_entry_to_json(entry));
  }
  boost::json::object out;
  out["entries"] = std::move(entries);
  // Written even when `entries` is empty, so that a page still carries a position.
  out["next"] = feed_position_text(page.next);
  return out;
}

}  // namespace recipientd::json
