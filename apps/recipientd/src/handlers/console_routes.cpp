/*
 * Answers the console's page and files from a table of assets held in memory, and tells a caller
 * which actor and role its request carries. Both file handlers look an asset up by exact name,
 * answer 404 when there is none, and otherwise share one step that chooses between a full body and
 * a 304. The caller's identity is read from the route call alone.
 */
#include "handlers/console_routes.hpp"

#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "access/role.hpp"
#include "console/console_assets.hpp"
#include "handlers/responses.hpp"

namespace recipientd {

namespace {

// The page may load its own files and call this server, nothing else: no
// inline script or style, no plugin, no framing by another page.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'; "
    "frame-ancestors 'none'";

// Whether an If-None-Match header's list names `etag` (or is `*`). Weak
// comparison, as RFC 9110 asks of If-None-Match: "W/" is ignored.
bool names_etag(std::string_view header, std::string_view etag) {
  // Takes one list item per pass. With `W/"a", "b"` against `"b"`, the first pass compares `"a"`
  // and fails; the second trims the leading space and matches.
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view candidate = header.substr(0, comma);
    while (candidate.starts_with(' ') || candidate.starts_with('\t')) {
      candidate.remove_prefix(1);
    }
    while (candidate.ends_with(' ') || candidate.ends_with('\t')) {
      candidate.remove_suffix(1);
    }
    if (candidate.starts_with("W/")) {
      candidate.remove_prefix(2);
    }
    if (candidate == "*" || candidate == etag) {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    header.remove_prefix(comma + 1);
  }
  return false;
}

http::Response serve(const ConsoleAsset& asset, const http::Request& request) {
  http::Response response;
  if (request.if_none_match && names_etag(*request.if_none_match, asset.etag)) {
    response.status = 304;
    response.content_type.clear();
  } else {
    response.body = std::string(asset.bytes);
    response.content_type = std::string(asset.content_type);
  }
  // Set after the branch, so a 304 carries the same ETag, caching rule and policy as a full
  // answer.
  response.headers = {{"ETag", std::string(asset.etag)},
                      {"Cache-Control", "no-cache"},
                      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"}};
  return response;
}

const ConsoleAsset* find_asset(std::string_view name) {
  // Bound by reference, since the address returned must be that of the table's element, not of a
  // loop copy.
  for (const ConsoleAsset& asset : console_assets()) {
    if (asset.name == name) {
      return &asset;
    }
  }
  return nullptr;
}

}  // namespace

http::Response handle_console_page(const RouteCall& call) {
  const ConsoleAsset* page = find_asset("index.html");
  if (page == nullptr) {
    return http::error_response(404, "NotFound", "this build has no console");
  }
  return serve(*page, *call.request);
}

http::Response handle_console_asset(const RouteCall& call) {
  const ConsoleAsset* asset = find_asset(call.key);
  if (asset == nullptr) {
    return http::error_response(404, "NotFound", "the console has no file of that name");
  }
  return serve(*asset, *call.request);
}

http::Response handle_whoami(const RouteCall& call) {
  // Both conditions are needed: an empty actor without the admin role still reports `keys: true`.
  // An absent role is sent as an empty string.
  const bool anonymous = call.actor.empty() && call.role == Role::Admin;
  return json_response(
      200, boost::json::object{{"actor", call.actor},
                               {"role", call.role ? role_name(*call.role) : std::string_view()},
                               {"keys", !anonymous}});
}

}  // namespace recipientd
