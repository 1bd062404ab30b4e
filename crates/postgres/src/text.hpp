#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace service::pg {

// The parts one after the other: texts as they are, integers in decimal.
template <typename... Parts>
[[nodiscard]] std::string concat(const Parts&... parts) {
  std::string out;
  const auto append = [&out](const auto& part) {
    using Part = std::remove_cvref_t<decltype(part)>;
    if constexpr (std::integral<Part>) {
      out += std::to_string(part);
    } else if constexpr (std::is_array_v<Part>) {
      for (const char c : part) {  // a literal: its characters before the final NUL
        if (c != '\0') {
          out += c;
        }
      }
    } else {
      out += std::string_view{part};
    }
  };
  (append(parts), ...);
  return out;
}

}  // namespace service::pg
