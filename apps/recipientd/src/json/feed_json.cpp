/*
 * Translates between the store's feed positions and the text clients see, and builds the JSON of
 * feed entries and pages. Every position written goes through `feed_position_text`, and
 * `parse_feed_position` reads that text back to the same identity and number. Parsing is strict
 * and reports bad input as an absent value.
 */
#include "json/feed_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <system_error>

#include <boost/json.hpp>

#include "json/history_json.hpp"
#include "json/record_json.hpp"

namespace recipientd::json {

namespace {

constexpr std::size_t kFeedDigits = 16;  // hexadecimal digits of an identity

// A number of the feed: decimal digits without a leading zero, or "0".
std::optional<service::FeedPosition> feed_number(std::string_view text) {
  // Refusing leading zeros leaves each number a single spelling: "42" passes, "042" does not.
  // Signs and spaces fail the digit test.
  if (text.empty() || (text.size() > 1 && text.front() == '0') ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  service::FeedPosition position = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), position);
  // The text is all digits by now, so what can still fail is a number too large for
  // `FeedPosition`.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return position;
}

// A feed's identity: exactly its 16 lowercase hexadecimal digits.
std::optional<service::FeedIdentity> feed_digits(std::string_view text) {
  // `from_chars` alone would also take uppercase or fewer digits, so length and alphabet are
  // checked first.
  if (text.size() != kFeedDigits ||
      text.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  service::FeedIdentity feed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), feed, 16);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return feed;
}

}  // namespace

std::string feed_position_text(service::FeedIdentity feed, service::FeedPosition position) {
  std::array<char, kFeedDigits> digits{};
  digits.fill('0');
  std::array<char, kFeedDigits> raw{};
  const auto written = std::to_chars(raw.data(), raw.data() + raw.size(), feed, 16);
  const auto length = static_cast<std::size_t>(written.ptr - raw.data());
  // `to_chars` writes no leading zeros, so the digits are set flush right over the zeros: identity
  // 0xabc gives length 3, is copied to offset 13 and reads "0000000000000abc".
  std::copy_n(raw.data(), length, digits.data() + (kFeedDigits - length));
  std::string text(digits.data(), digits.size());
  text += '-';
  text += std::to_string(position);
  return text;
}

std::optional<SentPosition> parse_feed_position(std::string_view text) {
  // Splits at the first dash. A second one falls into the number and fails there; "-5" has an
  // empty identity and fails too.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    const auto bare = feed_number(text);
    if (!bare) {
      return std::nullopt;
    }
    return SentPosition{.feed = std::nullopt, .position = *bare};
  }
  const auto feed = feed_digits(text.substr(0, dash));
  const auto position = feed_number(text.substr(dash + 1));
  if (!feed || !position) {
    return std::nullopt;
  }
  return SentPosition{.feed = feed, .position = *position};
}

boost::json::value feed_entry_to_json(service::FeedIdentity feed, const service::FeedEntry& entry) {
  boost::json::object out;
  out["position"] = feed_position_text(feed, entry.position);
  // Fields without a value are left out, not written as null.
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

boost::json::value feed_page_to_json(service::FeedIdentity feed, const service::FeedPage& page) {
  boost::json::array entries;
  entries.reserve(page.entries.size());
  for (const service::FeedEntry& entry : page.entries) {
    entries.push_back(feed_entry_to_json(feed, entry));
  }
  boost::json::object out;
  out["entries"] = std::move(entries);
  // Written for an empty page too, so a client has a position to continue from.
  out["next"] = feed_position_text(feed, page.next);
  return out;
}

}  // namespace recipientd::json
