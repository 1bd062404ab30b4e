#pragma once

// The JSON form of the change feed. A position is the store's number in
// decimal text, which clients hold as an opaque string.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <service/store/change_feed.hpp>

namespace recipientd::json {

/// `position` as clients see it: its decimal digits, e.g. "42".
[[nodiscard]] std::string feed_position_text(service::FeedPosition position);

/// The position `text` names: decimal digits without a leading zero (or
/// "0"), within the range of positions; absent for anything else.
[[nodiscard]] std::optional<service::FeedPosition> parse_feed_position(std::string_view text);

/// `{"position", "login", "version", "kind", "actor", "saved_at"}` plus
/// `link_id` or `item_id` for a link or item entry; `login` is left out
/// where the store did not know it, `version` where the kind has none.
[[nodiscard]] boost::json::value feed_entry_to_json(const service::FeedEntry& entry);

/// `{"entries": [...], "next": POSITION}`.
[[nodiscard]] boost::json::value feed_page_to_json(const service::FeedPage& page);

}  // namespace recipientd::json
