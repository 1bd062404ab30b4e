#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace recipientd::json {

/// The path of the first member name that an object of the JSON document
/// `text` holds twice (e.g. "github.github_login"), absent when there is
/// none. A document that is not well-formed JSON gives absent too: the
/// parser reports it.
[[nodiscard]] std::optional<std::string> first_duplicate_key(std::string_view text);

}  // namespace recipientd::json
