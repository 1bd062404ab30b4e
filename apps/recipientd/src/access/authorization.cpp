#include "access/authorization.hpp"

#include "access/bearer.hpp"

namespace recipientd {

namespace {

http::Response unauthorized(std::string_view message, std::string_view challenge) {
  http::Response response = http::error_response(401, "Unauthorized", message);
  response.headers.emplace_back("WWW-Authenticate", challenge);
  return response;
}

}  // namespace

std::expected<Caller, http::Response> authorize(const AccessPolicy& policy, const Route& route,
                                                const http::Request& request) {
  if (policy.keys == nullptr) {
    return Caller{.actor = {}, .role = Role::Admin};
  }
  const auto needed = needed_role(route.access, policy.metrics_auth);
  if (!needed) {
    return Caller{};
  }
  if (!request.authorization) {
    return std::unexpected(
        unauthorized("this route needs a key: send 'Authorization: Bearer KEY'", "Bearer"));
  }
  const auto token = bearer_token(*request.authorization);
  auto identity = token ? policy.keys->identify(*token) : std::nullopt;
  if (!identity) {
    return std::unexpected(unauthorized(
        token ? "the key is not known" : "the Authorization header must be 'Bearer KEY'",
        R"(Bearer error="invalid_token")"));
  }
  if (identity->role < *needed) {
    http::Response refused = http::error_response(
        403, "Forbidden",
        "the role " + std::string(role_name(identity->role)) +
            " may not use this route; it needs " + std::string(role_name(*needed)));
    refused.actor = std::move(identity->name);
    return std::unexpected(std::move(refused));
  }
  return Caller{.actor = std::move(identity->name), .role = identity->role};
}

}  // namespace recipientd
