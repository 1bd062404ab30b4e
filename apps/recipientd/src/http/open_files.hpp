#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace recipientd::http {

/// File descriptors the process keeps beside its connections (listener,
/// store connections, logs, the event loop's own).
inline constexpr std::size_t kReservedFiles = 256;

/// Raises the soft limit of open files to at least `needed` when it is lower
/// (up to the hard limit); the limit in force after it. A message naming
/// both limits when the hard limit is below `needed`.
[[nodiscard]] std::expected<std::size_t, std::string> ensure_open_files(std::size_t needed);

}  // namespace recipientd::http
