#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "access/role.hpp"
#include "access/sha256.hpp"

namespace recipientd {

/// One key a keys file admits: who it is, what it may do, and the SHA-256 of
/// its text (the key itself is never kept).
struct KeyEntry {
  std::string name;  ///< the actor its requests are recorded under
  Role role = Role::Reader;
  Digest digest{};  ///< SHA-256 of the key's text as sent after "Bearer "
};

/// Why a keys file was refused. The message names the line by its number
/// and never quotes it (a line may hold a key pasted by mistake).
struct KeyFileError {
  std::size_t line = 0;  ///< 1-based; 0 when the file could not be read at all
  std::string message;   ///< e.g. "line 3: the role must be reader, writer or admin"
};

/// Parses a keys file: one key a line, "NAME ROLE SHA256HEX" separated by
/// blanks (spaces, tabs; a line may end in CR); blank lines and lines whose
/// first non-blank is '#' are ignored. A name is 1 to 128 visible ASCII
/// characters; the role is reader, writer or admin; the digest is 64 hex
/// digits of either case. Two lines with the same digest are refused.
[[nodiscard]] std::expected<std::vector<KeyEntry>, KeyFileError> parse_keys(std::string_view text);

/// Reads and parses the keys file at `path`; the message names the path.
[[nodiscard]] std::expected<std::vector<KeyEntry>, KeyFileError> read_keys(const std::string& path);

/// Whether `name` may name a key: 1 to 128 visible ASCII characters (no
/// blank, no control character), not beginning with '#'.
[[nodiscard]] bool valid_key_name(std::string_view name) noexcept;

}  // namespace recipientd
