#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <service/store/change_feed.hpp>

#include "http/refusal.hpp"
#include "http/server.hpp"
#include "json/feed_json.hpp"
#include "routing/route_call.hpp"

namespace recipientd {

/// The longest a read of the change feed waits for an entry; a longer `wait`
/// reads as it.
inline constexpr std::chrono::seconds kLongestFeedWait{30};
/// The entries of a page of the feed when the request names no `limit`.
inline constexpr std::size_t kDefaultFeedLimit = 100;

/// What a `GET /v1/changes` asks for.
struct ChangesQuery {
  std::optional<json::SentPosition> after{};  ///< absent: from the oldest entry kept
  std::size_t limit = kDefaultFeedLimit;      ///< 1 to `service::feed_page_limit`
  std::chrono::milliseconds wait{0};          ///< 0 to `kLongestFeedWait`
};

/// The place in the feed `feed` that `after` names: absent for no `after`
/// (the oldest entry kept) and for "0" (before every entry of any feed).
/// Refused (`BadRequest`, naming why and to read again from the oldest
/// entry) for a position of another feed: of another store, or of this one
/// before it restarted with a new feed; and for any other bare number, the
/// form of earlier versions, which named no feed.
[[nodiscard]] std::expected<std::optional<service::FeedPosition>, Refusal> position_in_feed(
    const std::optional<json::SentPosition>& after, service::FeedIdentity feed);

/// The query of `target`: `after` (a position, of any feed), `limit` (a whole number from
/// 1; over `service::feed_page_limit` reads as it) and `wait` (seconds, a
/// whole or decimal number; over `kLongestFeedWait` reads as it); other
/// parameters are ignored. A malformed one is refused (`BadRequest`), the
/// message naming it.
[[nodiscard]] std::expected<ChangesQuery, Refusal> parse_changes_query(std::string_view target);

/// `GET /v1/changes`: a page of the feed after `after`. An empty page with a
/// `wait` is held (parked in `call.feed`, holding no thread) until an entry
/// arrives, the wait ends or the server drains. 400 for a malformed query, a
/// position of another feed (`position_in_feed`) or one this store never
/// gave out, 410 with `resume_after` for a
/// position whose entries the retention dropped, 503 when the store cannot
/// serve it.
void handle_changes(const RouteCall& call, http::Respond respond) noexcept;

}  // namespace recipientd
