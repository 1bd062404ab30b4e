#pragma once

// The JSON form of the change feed. A position is written with the identity
// of the store's feed, "<identity>-<number>": 16 lowercase hexadecimal
// digits, a dash, the store's number in decimal. Clients hold it as an
// opaque string and pass it back as `after`.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <service/store/change_feed.hpp>

namespace recipientd::json {

/// A position as a client sends it back: the feed it names and its number.
struct SentPosition {
  /// The identity of the feed that gave the position; absent for a bare
  /// number (the form of earlier versions of recipientd, and "0").
  std::optional<service::FeedIdentity> feed{};
  service::FeedPosition position = 0;  ///< its number in that feed

  /// Equal when every field is equal.
  friend bool operator==(const SentPosition&, const SentPosition&) = default;
};

/// `position` of the feed `feed` as clients see it, e.g.
/// "00c0ffee00c0ffee-42".
[[nodiscard]] std::string feed_position_text(service::FeedIdentity feed,
                                             service::FeedPosition position);

/// The position `text` names: "<16 lowercase hexadecimal digits>-<number>",
/// or a bare number; each number decimal digits without a leading zero (or
/// "0"), within the range of positions. Absent for anything else.
[[nodiscard]] std::optional<SentPosition> parse_feed_position(std::string_view text);

/// `{"position", "login", "version", "kind", "actor", "saved_at"}` plus
/// `link_id` or `item_id` for a link or item entry; `login` is left out
/// where the store did not know it, `version` where the kind has none. The
/// position is written as one of the feed `feed`.
[[nodiscard]] boost::json::value feed_entry_to_json(service::FeedIdentity feed,
                                                    const service::FeedEntry& entry);

/// `{"entries": [...], "next": POSITION}`, the positions of the feed `feed`.
[[nodiscard]] boost::json::value feed_page_to_json(service::FeedIdentity feed,
                                                   const service::FeedPage& page);

}  // namespace recipientd::json
