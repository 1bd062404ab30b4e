#include "handlers/change_routes.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include <boost/json.hpp>
#include <service/store/change_feed.hpp>
#include <service/store/recipient_store.hpp>

#include "feed/feed_waiters.hpp"
#include "handlers/responses.hpp"
#include "json/feed_json.hpp"
#include "routing/request_target.hpp"

namespace recipientd {

namespace {

using Clock = FeedWaiters::Clock;
using http::Response;

// `limit`: a whole number from 1; any longer run of digits reads as the
// largest page.
std::optional<std::size_t> parse_limit(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t limit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (error == std::errc::result_out_of_range) {
    return service::feed_page_limit;
  }
  if (error != std::errc{} || end != text.data() + text.size() || limit == 0) {
    return std::nullopt;
  }
  return std::min(limit, service::feed_page_limit);
}

// `wait`: seconds, digits with an optional fraction ("2", "0.25"); over the
// longest wait reads as it.
std::optional<std::chrono::milliseconds> parse_wait(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(whole) || (dot != std::string_view::npos && !digits(fraction))) {
    return std::nullopt;
  }
  constexpr std::int64_t kLongestMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(kLongestFeedWait).count();
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (error == std::errc::result_out_of_range ||
      (error == std::errc{} && seconds * 1000 >= kLongestMs)) {
    return std::chrono::milliseconds(kLongestMs);
  }
  if (error != std::errc{} || end != whole.data() + whole.size()) {
    return std::nullopt;
  }
  std::int64_t millis = seconds * 1000;
  std::int64_t scale = 100;
  for (const char digit : fraction.substr(0, 3)) {
    millis += (digit - '0') * scale;
    scale /= 10;
  }
  return std::chrono::milliseconds(std::min(millis, kLongestMs));
}

Response page_response(service::FeedIdentity feed, const service::FeedPage& page) {
  return json_response(200, json::feed_page_to_json(feed, page));
}

// A read of the feed that may wait: what it asks for, until when, and where
// it answers.
struct FeedRead {
  service::RecipientStore* store;
  FeedWaiters* waiters;        // null: never waits
  service::FeedIdentity feed;  // the store's
  std::optional<service::FeedPosition> after;
  std::size_t limit;
  Clock::time_point deadline;
  http::Respond respond;
};

void park_read(FeedRead read, service::FeedPosition at, std::optional<std::uint64_t> rings);

// Answers `page` when it has entries, is an error or the wait is over;
// parks the read at its end otherwise, with `rings` taken before it was read.
// A page shared with other readers (`shared`) is written out once for all.
void answer_or_park(FeedRead read,
                    const std::expected<service::FeedPage, service::StoreError>& page,
                    std::uint64_t rings, const SharedFeedPage* shared = nullptr) {
  if (!page) {
    read.respond(store_error_response(page.error(), {.feed = read.feed}));
    return;
  }
  if (!page->entries.empty() || read.waiters == nullptr || Clock::now() >= read.deadline) {
    if (shared == nullptr) {
      read.respond(page_response(read.feed, *page));
      return;
    }
    read.respond(http::Response{
        .status = 200,
        .body = shared->body([feed = read.feed](const service::FeedPage& shared_page) {
          return boost::json::serialize(json::feed_page_to_json(feed, shared_page));
        })});
    return;
  }
  park_read(std::move(read), page->next, rings);
}

// Parks the read after `at` until the feed moves past it (`rings` absent:
// to be read for at once, with the readers at `at` that arrive with it).
// Memory running out ends the process.
void park_read(FeedRead read, service::FeedPosition at, std::optional<std::uint64_t> rings) {
  FeedWaiters& waiters = *read.waiters;
  const std::size_t limit = read.limit;
  const Clock::time_point deadline = read.deadline;
  waiters.park(
      at, limit, deadline, rings,
      [read = std::move(read), at](const Woken& woken) mutable noexcept {
        try {
          switch (woken.wake) {
            case Wake::Moved:
              answer_or_park(std::move(read), woken.page->page(), woken.rings, woken.page.get());
              return;
            case Wake::NoWorker:
              read.respond(no_worker_response(read.waiters->queue_timeout().count()));
              return;
            case Wake::Ended: break;
          }
          read.respond(page_response(read.feed, service::FeedPage{.entries = {}, .next = at}));
        } catch (...) {
          std::terminate();
        }
      });
}

// Reads a page; answers it when it has entries or the wait is over, parks
// the read otherwise. A read that may wait after a given position reads with
// the readers waiting there: one read of the store serves them all. Memory
// running out ends the process.
void read_or_park(FeedRead read) noexcept {
  try {
    if (read.waiters != nullptr && read.after) {
      const service::FeedPosition after = *read.after;
      park_read(std::move(read), after, std::nullopt);
      return;
    }
    const std::uint64_t rings = read.waiters != nullptr ? read.waiters->rings() : 0;
    const auto page = read.store->read_changes(read.after, read.limit);
    answer_or_park(std::move(read), page, rings);
  } catch (...) {
    std::terminate();
  }
}

}  // namespace

std::expected<std::optional<service::FeedPosition>, Refusal> position_in_feed(
    const std::optional<json::SentPosition>& after, service::FeedIdentity feed) {
  if (!after || (!after->feed && after->position == 0)) {
    return std::nullopt;
  }
  if (!after->feed) {
    return std::unexpected(bad_request_refusal(
        "after: a bare number is a position of an earlier recipientd, which did not say which "
        "store gave it: read again from the oldest entry (without after), or from an export"));
  }
  if (*after->feed != feed) {
    return std::unexpected(bad_request_refusal(
        "after: this position was given by another store, or by this one before it restarted "
        "with a new feed: read again from the oldest entry (without after), or from an export"));
  }
  return after->position;
}

std::expected<ChangesQuery, Refusal> parse_changes_query(std::string_view target) {
  ChangesQuery query;
  auto parameters = query_parameters(target);
  if (!parameters) {
    return std::unexpected(std::move(parameters.error()));
  }
  for (const auto& [name, value] : *parameters) {
    if (name == "after") {
      query.after = json::parse_feed_position(value);
      if (!query.after) {
        return std::unexpected(
            bad_request_refusal("after: not a position this feed gave out (a 'next' or "
                                "'position' of an earlier answer)"));
      }
    } else if (name == "limit") {
      const auto limit = parse_limit(value);
      if (!limit) {
        return std::unexpected(
            bad_request_refusal("limit: expected a whole number from 1 (over 1000 reads as 1000)"));
      }
      query.limit = *limit;
    } else if (name == "wait") {
      const auto wait = parse_wait(value);
      if (!wait) {
        return std::unexpected(
            bad_request_refusal("wait: expected seconds, e.g. 10 or 0.5 (over 30 reads as 30)"));
      }
      query.wait = *wait;
    }
  }
  return query;
}

void handle_changes(const RouteCall& call, http::Respond respond) noexcept {
  try {
    auto query = parse_changes_query(call.request->target);
    if (!query) {
      respond(http::refusal_response(std::move(query.error())));
      return;
    }
    const service::FeedIdentity feed = call.store->feed_identity();
    auto after = position_in_feed(query->after, feed);
    if (!after) {
      respond(http::refusal_response(std::move(after.error())));
      return;
    }
    const Clock::time_point deadline = Clock::now() + query->wait;
    read_or_park(FeedRead{.store = call.store,
                          .waiters = query->wait.count() > 0 ? call.feed : nullptr,
                          .feed = feed,
                          .after = *after,
                          .limit = query->limit,
                          .deadline = deadline,
                          .respond = std::move(respond)});
  } catch (...) {
    std::terminate();
  }
}

}  // namespace recipientd
