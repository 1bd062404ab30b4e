#pragma once

#include <optional>
#include <string_view>

namespace recipientd {

/// The credentials of an `Authorization` header of the Bearer scheme: the
/// scheme's name in any case, one or more spaces, then a token of the
/// characters RFC 6750 allows (letters, digits, "-._~+/", then any '='),
/// blanks around it ignored. Absent for any other header.
[[nodiscard]] std::optional<std::string_view> bearer_token(std::string_view authorization) noexcept;

}  // namespace recipientd
