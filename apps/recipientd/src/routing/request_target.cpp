#include "routing/request_target.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/hex_value.hpp"

namespace recipientd {

std::expected<std::string, Refusal> percent_decode(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t at = 0; at < segment.size(); ++at) {
    if (segment[at] != '%') {
      out += segment[at];
      continue;
    }
    const auto high = at + 1 < segment.size() ? hex_value(segment[at + 1]) : std::nullopt;
    const auto low = at + 2 < segment.size() ? hex_value(segment[at + 2]) : std::nullopt;
    if (!high || !low) {
      return std::unexpected(bad_request_refusal("a '%' at character " + std::to_string(at) +
                                                 " of the path segment is not followed by two "
                                                 "hex digits"));
    }
    out += static_cast<char>((*high << 4U) | *low);
    at += 2;
  }
  return out;
}

// Split and decoded here, not by Boost.URL: its query parser refuses bytes
// outside RFC 3986's grammar of a query ('|', '[', '{', '"', any byte from
// 0x80 on, ...) that the HTTP parser lets through and recipientd reads as
// themselves, and its decoding costs the snapshot GET's target more.
std::expected<std::vector<QueryParameter>, Refusal> query_parameters(std::string_view target) {
  std::vector<QueryParameter> parameters;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) {
    return parameters;
  }
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    auto value = percent_decode(equals == std::string_view::npos ? std::string_view{}
                                                                 : pair.substr(equals + 1));
    if (!value) {
      value.error().message.insert(0, std::string(name) + ": ");
      return std::unexpected(std::move(value.error()));
    }
    parameters.push_back(QueryParameter{.name = name, .value = std::move(*value)});
  }
  return parameters;
}

}  // namespace recipientd
