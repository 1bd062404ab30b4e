#pragma once

#include <iosfwd>
#include <string>
#include <utility>

namespace service {

/// The error of an API operation: a kind and a complete, owned message.
class ServiceError {
 public:
  /// What kind of failure the error reports.
  enum class Kind {
    NotFound,     ///< the operation's subject is not stored
    Conflict,     ///< the operation clashes with the stored state
    Unavailable,  ///< the operation cannot be served now
  };

  /// An error of `kind` with `message`, which it takes over.
  ServiceError(Kind kind, std::string message) noexcept
      : kind_(kind), message_(std::move(message)) {}

  /// The kind of failure.
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The message, complete as it was given.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  /// Equal when kind and message are equal.
  friend bool operator==(const ServiceError&, const ServiceError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

/// The name of `kind` as the debug form writes it: "NotFound", "Conflict" or
/// "Unavailable".
[[nodiscard]] const char* kind_name(ServiceError::Kind kind) noexcept;

/// Writes the debug form of `error`: the kind's name, then the message as a
/// quoted string in parentheses, e.g. `NotFound("recipient octocat not found")`.
///
/// In the quoted string `"` and `\` are preceded by a backslash; line feed,
/// carriage return, tab and NUL are written `\n`, `\r`, `\t` and `\0`; every
/// other control character (U+0001 to U+001F, U+007F to U+009F) as `\u{hex}`
/// in lowercase without padding; every byte that is not part of valid UTF-8
/// as `\xNN` in lowercase. All other characters appear as they are, so the output
/// is always valid UTF-8 without raw control characters.
std::ostream& operator<<(std::ostream& out, const ServiceError& error);

}  // namespace service
