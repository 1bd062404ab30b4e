#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/store/change_feed.hpp"

namespace service {

/// The error of every operation of a `RecipientStore` and of the library's
/// operations on one (merge_and_save, revert, listings, ...): a code, a complete
/// owned message, and for two codes the numbers a caller acts on.
class StoreError {
 public:
  /// What kind of failure the error reports.
  enum class Code : unsigned char {
    NotFound,         ///< the subject (a recipient, a version) is not stored
    VersionConflict,  ///< the stored version is not the one quoted; see `conflict()`
    Conflict,         ///< clashes with the stored state otherwise (a version at its
                      ///< limit; a merge that kept losing its race)
    InvalidArgument,  ///< an argument no call should pass (a page token no listing gave out)
    PositionExpired,  ///< feed entries after the position were dropped; see `resume_after()`
    PositionAhead,    ///< the feed position is beyond every one handed out; see `newest()`
    Unavailable,      ///< the store cannot serve the call now; nothing changed
    OutcomeUnknown,   ///< a write reached the store and no answer came back: it may
                      ///< have been applied (reload before trying again)
  };

  /// An error of `code` with `message`, which it takes over, and no numbers.
  /// For the codes that carry numbers use the named constructors below.
  StoreError(Code code, std::string message) noexcept;

  /// `VersionConflict` for `conflict` on `recipient_key`, message
  /// "recipient <key> is at version <current>, not <expected>" (key as given).
  [[nodiscard]] static StoreError version_conflict(std::string_view recipient_key,
                                                   VersionConflict conflict);
  /// `PositionExpired` for a read after `after` whose next kept entry is read
  /// after `resume_after`; the message says both.
  [[nodiscard]] static StoreError position_expired(FeedPosition after, FeedPosition resume_after);
  /// `PositionAhead` for a read after `after` when `newest` is the newest
  /// position handed out; the message says both.
  [[nodiscard]] static StoreError position_ahead(FeedPosition after, FeedPosition newest);

  /// The kind of failure.
  [[nodiscard]] Code code() const noexcept { return code_; }
  /// The message, complete as it was given.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  /// The quoted and current versions of a `VersionConflict`; absent for other codes.
  [[nodiscard]] std::optional<VersionConflict> conflict() const noexcept;
  /// For `PositionExpired`: the `after` that reads the oldest entry kept; absent otherwise.
  [[nodiscard]] std::optional<FeedPosition> resume_after() const noexcept;
  /// For `PositionAhead`: the newest position handed out; absent otherwise.
  [[nodiscard]] std::optional<FeedPosition> newest() const noexcept;

  /// Equal when code, message and numbers are equal.
  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  Code code_;
  std::string message_;
  // The numbers of the codes that carry some (0 when unused): the expected
  // and current versions of a conflict, or the feed position in `first_`.
  std::int64_t first_ = 0;
  std::int64_t second_ = 0;
};

/// The name of `code` as the debug form writes it: "NotFound",
/// "VersionConflict", "Conflict", "InvalidArgument", "PositionExpired",
/// "PositionAhead", "Unavailable" or "OutcomeUnknown". The text is static.
[[nodiscard]] std::string_view code_name(StoreError::Code code) noexcept;

/// Writes the debug form of `error`, as ServiceError's: the code's name, then
/// the message quoted and escaped in parentheses, e.g.
/// `NotFound("recipient octocat not found")`.
std::ostream& operator<<(std::ostream& out, const StoreError& error);

/// The API's error for a store error: NotFound -> NotFound; VersionConflict,
/// Conflict, InvalidArgument, PositionExpired, PositionAhead -> Conflict;
/// Unavailable, OutcomeUnknown -> Unavailable; the message unchanged.
[[nodiscard]] ServiceError to_service_error(const StoreError& error);

}  // namespace service
