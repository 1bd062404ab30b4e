#include "routing/dispatcher.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handlers/responses.hpp"
#include "http/refusal.hpp"
#include "json/utf8.hpp"
#include "observe/log.hpp"
#include "routing/request_decoding.hpp"
#include "routing/request_target.hpp"
#include "routing/route_table.hpp"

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
// empty); `parameter` is then the segment its first `{name}` stands for.
bool fits(std::string_view pattern, const std::vector<std::string_view>& segments,
          std::string_view& parameter) {
  bool first = true;
  const std::vector<std::string_view> wanted = split_path(pattern);
  if (wanted.size() != segments.size()) {
    return false;
  }
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    if (wanted[index].starts_with('{')) {
      if (segments[index].empty()) {
        return false;
      }
      if (first) {
        parameter = segments[index];
        first = false;
      }
    } else if (wanted[index] != segments[index]) {
      return false;
    }
  }
  return true;
}

// The route's parameter from its path segment: percent-decoded, valid UTF-8,
// not empty and without NUL.
std::expected<std::string, Refusal> decode_parameter(const Route& route, std::string_view segment) {
  const std::string what = std::string(route.parameter) + " in the path";
  auto key = percent_decode(segment);
  if (!key) {
    key.error().message.insert(0, what + ": ");
    return std::unexpected(std::move(key.error()));
  }
  if (const auto invalid = first_invalid_utf8(*key)) {
    return std::unexpected(bad_request_refusal(what + ": not valid UTF-8 once decoded (byte " +
                                               std::to_string(*invalid) + ")"));
  }
  if (auto checked = check_key(what, *key); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return key;
}

// The caller of `request` to `route` as its key tells, or the answer that
// refuses it, labelled with the route (and, when the key is known but its
// role falls short, with the key's name).
std::expected<Caller, Response> admit(const AccessPolicy& policy, const Route& route,
                                      const http::Request& request) {
  auto caller = identify(policy, route, request);
  if (!caller) {
    Response refused = http::refusal_response(std::move(caller.error()));
    refused.route = route.name;
    return std::unexpected(std::move(refused));
  }
  if (auto permitted = permit(policy, route, *caller); !permitted) {
    Response refused = http::refusal_response(std::move(permitted.error()));
    refused.route = route.name;
    refused.actor = std::move(caller->actor);
    return std::unexpected(std::move(refused));
  }
  return *std::move(caller);
}

// Answers through `respond` with the handler's answer (now, or later for a
// deferred one), labelled with its route and actor. Memory running out ends
// the process, as everywhere.
void answer(const Route& route, const RouteCall& call, http::Respond respond) noexcept;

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
  response.actor = std::string(call.actor);
  return response;
}

void answer(const Route& route, const RouteCall& call, http::Respond respond) noexcept {
  if (route.deferred == nullptr) {
    respond(run(route, call));
    return;
  }
  try {
    route.deferred(call, [&route, actor = std::string(call.actor),
                          respond = std::move(respond)](Response response) mutable {
      response.route = route.name;
      response.actor = std::move(actor);
      respond(std::move(response));
    });
  } catch (...) {
    std::terminate();
  }
}

}  // namespace

std::optional<http::Response> Dispatcher::screen(const http::Request& head) const {
  const std::string_view target = head.target;
  if (!target.starts_with('/')) {
    return std::nullopt;
  }
  const std::vector<std::string_view> segments = split_path(target.substr(0, target.find('?')));
  for (const Route& route : kRoutes) {
    std::string_view segment;
    if (route.method != head.method || !fits(route.pattern, segments, segment)) {
      continue;
    }
    auto caller = admit(policy_, route, head);
    if (caller) {
      return std::nullopt;
    }
    return std::move(caller.error());
  }
  return std::nullopt;
}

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
      // Every GET route answers HEAD too.
      if (route.method == "GET") {
        allowed += ", HEAD";
      }
      continue;
    }
    auto caller = admit(policy_, route, request);
    if (!caller) {
      respond(std::move(caller.error()));
      return;
    }
    std::string key;
    if (!route.parameter.empty()) {
      auto decoded = decode_parameter(route, segment);
      if (!decoded) {
        Response refused = http::refusal_response(std::move(decoded.error()));
        refused.route = route.name;
        refused.actor = std::move(caller->actor);
        respond(std::move(refused));
        return;
      }
      key = std::move(*decoded);
    }
    if (runs_inline(route.runs, waits_)) {
      answer(route,
             RouteCall{.request = &request,
                       .key = key,
                       .actor = caller->actor,
                       .role = caller->role,
                       .store = store_,
                       .metrics = metrics_,
                       .feed = feed_},
             std::move(respond));
      return;
    }
    // The request's views stay valid until it is answered; the request itself
    // (a few views) is copied, it lives on the caller's stack.
    workers_->submit([this, &route, request, key = std::move(key), caller = std::move(*caller),
                      respond = std::move(respond)](WorkerPool::Start start) mutable noexcept {
      if (start == WorkerPool::Start::TooLate) {
        Response late = no_worker_response(workers_->queue_timeout().count());
        late.route = route.name;
        late.actor = std::move(caller.actor);
        respond(std::move(late));
        return;
      }
      answer(route,
             RouteCall{.request = &request,
                       .key = key,
                       .actor = caller.actor,
                       .role = caller.role,
                       .store = store_,
                       .metrics = metrics_,
                       .feed = feed_},
             std::move(respond));
    });
    return;
  }
  if (!allowed.empty()) {
    respond(http::refusal_response(Refusal{
        .kind = Refusal::Kind::MethodNotAllowed,
        .message = std::string(request.method) + " is not allowed here; allowed: " + allowed,
        .headers = {{"Allow", allowed}}}));
    return;
  }
  respond(http::refusal_response(
      Refusal{.kind = Refusal::Kind::NoRoute, .message = "no route for " + std::string(path)}));
}

void Dispatcher::observe(const http::Exchange& exchange) noexcept {
  metrics_->observe(exchange.route, exchange.method, exchange.status, exchange.elapsed);
  // The log names the route's pattern, never the path a client sent.
  std::string_view pattern = "-";
  for (const Route& route : kRoutes) {
    if (route.name == exchange.route) {
      pattern = route.pattern;
    }
  }
  write_raw_log_line(request_log_line(RequestLog{.request_id = exchange.request_id,
                                                 .method = exchange.method,
                                                 .route = pattern,
                                                 .status = exchange.status,
                                                 .duration = exchange.elapsed,
                                                 .bytes = exchange.bytes,
                                                 .client = exchange.client,
                                                 .actor = exchange.actor}));
}

}  // namespace recipientd
