/*
 * Decides in two steps whether a request may use its route. `identify` turns the Authorization
 * header into a caller, and `permit` then compares that caller's role with the one the route
 * needs. Both ask `needed_role`, so they must be given the same policy and route to agree.
 */
#include "access/authorization.hpp"

#include <optional>
#include <string>
#include <utility>

#include "access/bearer.hpp"

namespace recipientd {

namespace {

Refusal unauthorized(std::string message, std::string challenge) {
  return Refusal{.kind = Refusal::Kind::Unauthorized,
                 .message = std::move(message),
                 .headers = {{"WWW-Authenticate", std::move(challenge)}}};
}

}  // namespace

std::optional<Role> needed_role(Access access, bool metrics_auth) noexcept {
  switch (access) {
    case Access::Open: return std::nullopt;
    case Access::OpenOrAdmin: return metrics_auth ? std::optional(Role::Admin) : std::nullopt;
    case Access::NeedsReader: return Role::Reader;
    case Access::NeedsWriter: return Role::Writer;
    // A route whose access was left unset falls in with the admin routes, so forgetting to set it
    // closes the route instead of opening it.
    case Access::NeedsAdmin:
    case Access::Unset: break;
  }
  return Role::Admin;
}

std::expected<Caller, Refusal> identify(const AccessPolicy& policy, const Route& route,
                                        const http::Request& request) {
  if (policy.keys == nullptr) {
    return Caller{.actor = {}, .role = Role::Admin};
  }
  // Comes before the header is read, so a wrong key does no harm on a route that needs none.
  if (!needed_role(route.access, policy.metrics_auth)) {
    return Caller{};
  }
  if (!request.authorization) {
    return std::unexpected(
        unauthorized("this route needs a key: send 'Authorization: Bearer KEY'", "Bearer"));
  }
  const auto token = bearer_token(*request.authorization);
  auto identity = token ? policy.keys->identify(*token) : std::nullopt;
  if (!identity) {
    // `token` tells the two failures apart: a well-formed key that is not in the ring, or a header
    // that does not parse.
    return std::unexpected(unauthorized(
        token ? "the key is not known" : "the Authorization header must be 'Bearer KEY'",
        R"(Bearer error="invalid_token")"));
  }
  return Caller{.actor = std::move(identity->name), .role = identity->role};
}

std::expected<void, Refusal> permit(const AccessPolicy& policy, const Route& route,
                                    const Caller& caller) {
  const auto needed = needed_role(route.access, policy.metrics_auth);
  // The comparison relies on Role's enumerators rising from reader to admin. An absent role passes
  // because `identify` leaves it out only where no key is needed.
  if (policy.keys == nullptr || !needed || !caller.role || *caller.role >= *needed) {
    return {};
  }
  return std::unexpected(Refusal{.kind = Refusal::Kind::Forbidden,
                                 .message = "the role " + std::string(role_name(*caller.role)) +
                                            " may not use this route; it needs " +
                                            std::string(role_name(*needed))});
}

}  // namespace recipientd
