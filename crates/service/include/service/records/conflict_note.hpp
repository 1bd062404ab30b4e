#pragma once

#include <optional>
#include <string>

namespace service {

// One remark about one field of one recipient. A plain, copyable value.
struct ConflictNote {
  // The recipient's key (its GitHub login).
  std::string recipient{};
  std::string field{};
  // What the provider reports now.
  std::optional<std::string> provider_value{};
  // What the stored record holds: the earlier merged value or the override.
  std::optional<std::string> stored_value{};
  std::string message{};

  friend bool operator==(const ConflictNote&, const ConflictNote&) = default;
};

}  // namespace service
