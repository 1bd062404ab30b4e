#pragma once

// The operator console's files, built into the program from
// apps/recipientd/console at build time (cmake/embed_console.cmake).

#include <span>
#include <string_view>

namespace recipientd {

/// One file of the console, as it is served.
struct ConsoleAsset {
  std::string_view name;          ///< its name under /console/, e.g. "console.js"
  std::string_view content_type;  ///< its Content-Type, e.g. "text/javascript; charset=utf-8"
  std::string_view etag;          ///< a strong ETag: a digest of its bytes, in double quotes
  std::string_view bytes;         ///< its content, exactly as in the source tree
};

/// Every file of the console, in the order the build lists them.
[[nodiscard]] std::span<const ConsoleAsset> console_assets() noexcept;

}  // namespace recipientd
