/*
 * Takes the token out of a Bearer header by trimming it, matching the scheme and then checking
 * every character that is left. The result is a view into the caller's text and lives no longer
 * than that text.
 */
#include "access/bearer.hpp"

namespace recipientd {

namespace {

bool token_character(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t';
}

}  // namespace

std::optional<std::string_view> bearer_token(std::string_view authorization) noexcept {
  constexpr std::string_view kScheme = "bearer";
  while (!authorization.empty() && is_blank(authorization.front())) {
    authorization.remove_prefix(1);
  }
  while (!authorization.empty() && is_blank(authorization.back())) {
    authorization.remove_suffix(1);
  }
  // The size test comes first and keeps the index in range. A bare "Bearer" stops here.
  if (authorization.size() <= kScheme.size() || authorization[kScheme.size()] != ' ') {
    return std::nullopt;
  }
  for (std::size_t index = 0; index < kScheme.size(); ++index) {
    const char c = authorization[index];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kScheme[index]) {
      return std::nullopt;
    }
  }
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') {
    token.remove_prefix(1);
  }
  // The token must be used up to its end: "abc==" passes at 5 of 5, while "ab=c" stops at 3 of 4
  // and is refused.
  std::size_t at = 0;
  while (at < token.size() && token_character(token[at])) {
    ++at;
  }
  while (at < token.size() && token[at] == '=') {
    ++at;
  }
  if (at == 0 || at != token.size()) {
    return std::nullopt;
  }
  return token;
}

}  // namespace recipientd
