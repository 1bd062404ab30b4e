#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace service::pg {

// The parts one after the other: texts as they are, integers in decimal.
template <typename... Parts>
[[nodiscard]] std::string concat(const Parts&... parts) {
  std::string out;
  const auto append = [&out](const auto& part) {
    if constexpr (std::integral<std::remove_cvref_t<decltype(part)>>) {
      out += std::to_string(part);
    } else {
      out += std::string_view{part};
    }
  };
  (append(parts), ...);
  return out;
}

}  // namespace service::pg
