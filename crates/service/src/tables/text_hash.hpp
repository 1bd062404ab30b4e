#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace service::detail {

// The hash of the library's maps keyed by text: transparent, so that a map
// keyed by std::string (with std::equal_to<> beside it) is looked up by a
// std::string_view without building a temporary key. Hashes as
// std::hash<std::string_view> does.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace service::detail
