#include "api/dispatcher.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/percent_decoding.hpp"
#include "api/request_decoding.hpp"
#include "api/responses.hpp"
#include "api/route_table.hpp"
#include "json/utf8.hpp"
#include "observe/log.hpp"

namespace recipientd {

namespace {

using http::Response;

// A path split at '/', the segments still percent-encoded.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) {
      return segments;
    }
    path.remove_prefix(slash + 1);
  }
}

// Whether `segments` fit `pattern` (literal segments equal, a parameter not
// empty); `parameter` is then the segment its `{name}` stands for.
bool fits(std::string_view pattern, const std::vector<std::string_view>& segments,
          std::string_view& parameter) {
  const std::vector<std::string_view> wanted = split_path(pattern);
  if (wanted.size() != segments.size()) {
    return false;
  }
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    if (wanted[index].starts_with('{')) {
      if (segments[index].empty()) {
        return false;
      }
      parameter = segments[index];
    } else if (wanted[index] != segments[index]) {
      return false;
    }
  }
  return true;
}

// The route's parameter from its path segment: percent-decoded, valid UTF-8,
// not empty and without NUL.
std::expected<std::string, std::string> decode_parameter(const Route& route,
                                                         std::string_view segment) {
  const std::string what = std::string(route.parameter) + " in the path";
  auto key = percent_decode(segment);
  if (!key) {
    return std::unexpected(what + ": " + key.error());
  }
  if (const auto invalid = first_invalid_utf8(*key)) {
    return std::unexpected(what + ": not valid UTF-8 once decoded (byte " +
                           std::to_string(*invalid) + ")");
  }
  if (auto checked = check_key(what, *key); !checked) {
    return std::unexpected(std::move(checked.error().message));
  }
  return key;
}

// The handler's answer, labelled with its route. Memory running out ends the
// process, as everywhere.
Response run(const Route& route, const RouteCall& call) noexcept {
  Response response;
  try {
    response = route.handler(call);
  } catch (const std::exception&) {
    // A store at a limit of its own (std::length_error): nothing changed.
    response = http::error_response(500, "Internal", "the request could not be served");
  }
  response.route = route.name;
  return response;
}

}  // namespace

void Dispatcher::handle(const http::Request& request, http::Respond respond) noexcept {
  const std::string_view target = request.target;
  if (!target.starts_with('/')) {
    respond(bad_request("the request target must be a path beginning with '/'"));
    return;
  }
  const std::string_view path = target.substr(0, target.find('?'));
  const std::vector<std::string_view> segments = split_path(path);
  std::string allowed;
  for (const Route& route : kRoutes) {
    std::string_view segment;
    if (!fits(route.pattern, segments, segment)) {
      continue;
    }
    if (route.method != request.method) {
      allowed += allowed.empty() ? "" : ", ";
      allowed += route.method;
      continue;
    }
    std::string key;
    if (!route.parameter.empty()) {
      auto decoded = decode_parameter(route, segment);
      if (!decoded) {
        Response refused = bad_request(decoded.error());
        refused.route = route.name;
        respond(std::move(refused));
        return;
      }
      key = std::move(*decoded);
    }
    if (route.runs == Runs::OnNetworkThread) {
      respond(run(
          route, RouteCall{.request = &request, .key = key, .store = store_, .metrics = metrics_}));
      return;
    }
    // The request's views stay valid until it is answered; the request itself
    // (a few views) is copied, it lives on the caller's stack.
    workers_->submit([this, &route, request, key = std::move(key),
                      respond = std::move(respond)](WorkerPool::Start start) mutable noexcept {
      if (start == WorkerPool::Start::TooLate) {
        Response late = no_worker_response(workers_->queue_timeout().count());
        late.route = route.name;
        respond(std::move(late));
        return;
      }
      respond(run(
          route, RouteCall{.request = &request, .key = key, .store = store_, .metrics = metrics_}));
    });
    return;
  }
  if (!allowed.empty()) {
    Response response = http::error_response(
        405, "MethodNotAllowed",
        std::string(request.method) + " is not allowed here; allowed: " + allowed);
    response.headers.emplace_back("Allow", allowed);
    respond(std::move(response));
    return;
  }
  respond(http::error_response(404, "NoRoute", "no route for " + std::string(path)));
}

void Dispatcher::observe(const http::Exchange& exchange) noexcept {
  metrics_->observe(exchange.route, exchange.status, exchange.elapsed);
  write_log_line(
      request_log_line(exchange.method, exchange.target, exchange.status, exchange.elapsed));
}

}  // namespace recipientd
