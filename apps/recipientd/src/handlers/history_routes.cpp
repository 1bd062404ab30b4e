/*
 * Serves the stored versions of one recipient: their listing, a single one, the provenance, a
 * revert and an erasure. What a handler reads from the query, path, body or If-Match is checked
 * before the store is called, so a malformed request is answered without reaching it. A store
 * failure becomes an answer through store_error_response. The revert and the erasure also hand the
 * store the version the client quoted, so that a write based on a stale one can be refused there.
 */
#include "handlers/history_routes.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/json.hpp>
#include <service/db/store_records.hpp>
#include <service/store/history.hpp>
#include <service/store/recipient_store.hpp>
#include <service/store/store_operations.hpp>

#include "handlers/responses.hpp"
#include "json/history_json.hpp"
#include "json/record_json.hpp"
#include "routing/request_decoding.hpp"
#include "routing/request_target.hpp"

namespace recipientd {

namespace {

using http::Response;

// Copies the actor, so the context owns its text.
service::WriteContext context_of(const RouteCall& call) {
  return service::WriteContext{.actor = std::string(call.actor)};
}

// A decimal integer, all of `text`.
template <typename Integer>
std::optional<Integer> parse_integer(std::string_view text) {
  // from_chars skips no spaces, takes no plus sign and reports overflow as an error. It stops at
  // the first foreign character, so "12a" yields 12 with `end` on the 'a' and is refused by the
  // comparison with the text's end.
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The query's parameters this route reads.
struct VersionQuery {
  std::size_t page_size = kDefaultVersionPageSize;
  std::optional<std::string> page_token;
};

std::expected<VersionQuery, Refusal> parse_version_query(std::string_view target) {
  VersionQuery query;
  auto parameters = query_parameters(target);
  if (!parameters) {
    return std::unexpected(std::move(parameters.error()));
  }
  // Other names are passed over. Of a repeated parameter the last one counts, yet each is checked:
  // "page_size=0&page_size=5" is refused at the 0.
  for (auto& [name, value] : *parameters) {
    if (name == "page_size") {
      const auto size = parse_integer<std::size_t>(value);
      // The type is unsigned, so "-1" already fails to parse; "0" parses and falls to the lower
      // bound.
      if (!size || *size < 1 || *size > service::max_version_page_size) {
        return std::unexpected(
            bad_request_refusal("page_size: expected a whole number from 1 to 1000"));
      }
      query.page_size = *size;
    } else if (name == "page_token") {
      query.page_token = std::move(value);
    }
  }
  return query;
}

// The version number of the path's last segment.
std::optional<std::int64_t> version_in_path(std::string_view target) {
  // Without a '?' find gives npos, and substr then keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  // "/v1/recipients/ann/versions/7?x=1" yields 7. A path ending in a slash leaves an empty text,
  // which is no number.
  return parse_integer<std::int64_t>(path.substr(path.rfind('/') + 1));
}

// The version of If-Match, or the answer to a request without a usable one.
std::expected<std::int64_t, Response> quoted_version_of(const RouteCall& call) {
  // A missing header is answered with 428, one that cannot be read with 400.
  if (!call.request->if_match) {
    return std::unexpected(precondition_required());
  }
  const auto quoted = parse_if_match(*call.request->if_match);
  if (!quoted) {
    return std::unexpected(
        bad_request("If-Match: expected one version in double quotes, e.g. \"3\""));
  }
  return *quoted;
}

}  // namespace

Response handle_provenance(const RouteCall& call) {
  auto provenance = service::get_recipient_provenance(*call.store, call.key);
  if (!provenance) {
    return store_error_response(provenance.error());
  }
  Response response = json_response(200, json::provenance_to_json(*provenance));
  // Taken from the same result as the body, so the tag and the fields describe one version, which
  // a client can quote in If-Match.
  response.headers.emplace_back("ETag", quoted_version(provenance->version));
  return response;
}

Response handle_versions(const RouteCall& call) {
  auto query = parse_version_query(call.request->target);
  if (!query) {
    return http::refusal_response(std::move(query.error()));
  }
  // A view into query->page_token, so `query` must outlive the listing call. It stays empty when
  // the request gave no token.
  std::optional<std::string_view> token;
  if (const std::optional<std::string>& given = query->page_token; given.has_value()) {
    token = *given;
  }
  auto page = service::list_recipient_versions(*call.store, call.key, query->page_size, token);
  if (!page) {
    // The page size was checked above, so an argument the store refuses is put down to the token.
    return store_error_response(
        page.error(),
        {.key = call.key,
         .invalid_argument = "page_token: not a token that a listing of versions gave out"});
  }
  return json_response(200, json::version_page_to_json(*page));
}

Response handle_version(const RouteCall& call) {
  const auto number = version_in_path(call.request->target);
  if (!number) {
    return bad_request("version in the path: expected a whole number");
  }
  // Zero and negative numbers pass the parse and are left for the store to answer.
  auto version = service::get_recipient_version(*call.store, call.key, *number);
  if (!version) {
    return store_error_response(version.error());
  }
  return json_response(200, json::version_to_json(*version));
}

Response handle_revert(const RouteCall& call) {
  auto document = parse_body(call.request->body);
  if (!document) {
    return http::refusal_response(std::move(document.error()));
  }
  const boost::json::object* body = document->if_object();
  // The order matters: the null test guards the accesses, and contains() comes before at(), which
  // throws on a missing key. A version written as "3" or 3.0 is not an int64 and is refused, as is
  // a body with a second member.
  if (body == nullptr || body->size() != 1 || !body->contains("to_version") ||
      !body->at("to_version").is_int64()) {
    return bad_request("body: expected {\"to_version\": <version number>}");
  }
  const std::int64_t to_version = body->at("to_version").get_int64();
  const auto quoted = quoted_version_of(call);
  if (!quoted) {
    return quoted.error();
  }
  // Two versions go in: the one to bring back and the one the client believes current. Going back
  // to 3 from 7 takes to_version 3 and If-Match "7".
  auto saved =
      service::revert_recipient(*call.store, call.key, to_version, *quoted, context_of(call));
  if (!saved) {
    return store_error_response(saved.error(), {.key = call.key});
  }
  boost::json::object answer;
  answer["version"] = saved->version;
  answer["conflict_notes"] = json::to_json(saved->conflict_notes);
  answer["snapshot"] = json::to_json(saved->snapshot);
  Response response = json_response(200, answer);
  // The tag of the version just saved lets the client make its next conditional write without
  // loading first.
  response.headers.emplace_back("ETag", quoted_version(saved->version));
  return response;
}

Response handle_erase(const RouteCall& call) {
  const auto quoted = quoted_version_of(call);
  if (!quoted) {
    return quoted.error();
  }
  auto erased = call.store->erase_recipient(
      call.key, *quoted, service::WriteContext{.actor = std::string(call.actor)});
  if (!erased) {
    return store_error_response(erased.error(), {.key = call.key});
  }
  // A 204 has no body, hence the emptied content type.
  return http::Response{.status = 204, .content_type = {}};
}

}  // namespace recipientd
