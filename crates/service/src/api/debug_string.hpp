#pragma once

#include <string>
#include <string_view>

namespace service::detail {

// Appends `text` to `out` as a double-quoted string with the escapes of the
// error debug form (see operator<< for ServiceError).
void append_quoted(std::string& out, std::string_view text);

}  // namespace service::detail
