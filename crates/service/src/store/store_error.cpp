/*
 * Builds the store's errors, reads their details back, and turns them into text or into the
 * service's own error. Each factory writes a message and also keeps the numbers behind it in
 * shared slots, whose meaning depends on the error's code. The accessors therefore check the code
 * first and return nothing for a different one. Translating to a service error drops the numbers
 * and keeps just the kind and the message.
 */
#include "service/store/store_error.hpp"

#include <ostream>
#include <string>
#include <utility>

#include "api/debug_string.hpp"

namespace service {

StoreError::StoreError(Code code, std::string message) noexcept
    : code_(code), message_(std::move(message)) {}

// The message names the current version first, while the slots hold the expected one first:
// expecting 3 against a stored 5 gives "is at version 5, not 3" with 3 in `first_` and 5 in
// `second_`.
StoreError StoreError::version_conflict(std::string_view recipient_key, VersionConflict conflict) {
  std::string message = "recipient ";
  message.append(recipient_key)
      .append(" is at version ")
      .append(std::to_string(conflict.current_version))
      .append(", not ")
      .append(std::to_string(conflict.expected_version));
  StoreError error(Code::VersionConflict, std::move(message));
  error.first_ = conflict.expected_version;
  error.second_ = conflict.current_version;
  return error;
}

// `after` appears just in the message; the position to resume from is what callers can read back.
StoreError StoreError::position_expired(FeedPosition after, FeedPosition resume_after) {
  std::string message = "the feed entries after position ";
  message.append(std::to_string(after))
      .append(" are no longer kept; the oldest entry kept is read after position ")
      .append(std::to_string(resume_after));
  StoreError error(Code::PositionExpired, std::move(message));
  // Positions keep their bits in the signed payload and come back whole.
  error.first_ = static_cast<std::int64_t>(resume_after);
  return error;
}

StoreError StoreError::position_ahead(FeedPosition after, FeedPosition newest) {
  std::string message = "feed position ";
  message.append(std::to_string(after))
      .append(" was never handed out: the newest position is ")
      .append(std::to_string(newest));
  StoreError error(Code::PositionAhead, std::move(message));
  error.first_ = static_cast<std::int64_t>(newest);
  return error;
}

std::optional<VersionConflict> StoreError::conflict() const noexcept {
  if (code_ != Code::VersionConflict) {
    return std::nullopt;
  }
  return VersionConflict{.expected_version = first_, .current_version = second_};
}

std::optional<FeedPosition> StoreError::resume_after() const noexcept {
  if (code_ != Code::PositionExpired) {
    return std::nullopt;
  }
  return static_cast<FeedPosition>(first_);
}

std::optional<FeedPosition> StoreError::newest() const noexcept {
  if (code_ != Code::PositionAhead) {
    return std::nullopt;
  }
  return static_cast<FeedPosition>(first_);
}

std::string_view code_name(StoreError::Code code) noexcept {
  using Code = StoreError::Code;
  switch (code) {
    case Code::NotFound: return "NotFound";
    case Code::VersionConflict: return "VersionConflict";
    case Code::Conflict: return "Conflict";
    case Code::InvalidArgument: return "InvalidArgument";
    case Code::PositionExpired: return "PositionExpired";
    case Code::PositionAhead: return "PositionAhead";
    case Code::Unavailable: return "Unavailable";
    case Code::OutcomeUnknown: return "OutcomeUnknown";
  }
  // Reached for a value outside the enumerators, such as one cast from an integer.
  return "Unknown";
}

std::ostream& operator<<(std::ostream& out, const StoreError& error) {
  // The text is built whole and written once, so a field width set on the stream applies to all of
  // it.
  std::string text(code_name(error.code()));
  text.push_back('(');
  detail::append_quoted(text, error.message());
  text.push_back(')');
  return out << text;
}

ServiceError to_service_error(const StoreError& error) {
  using Code = StoreError::Code;
  // The starting value stands for a code outside the enumerators, which no case below would set.
  ServiceError::Kind kind = ServiceError::Kind::Unavailable;
  switch (error.code()) {
    case Code::NotFound: kind = ServiceError::Kind::NotFound; break;
    case Code::VersionConflict:
    case Code::Conflict:
    case Code::InvalidArgument:
    case Code::PositionExpired:
    case Code::PositionAhead: kind = ServiceError::Kind::Conflict; break;
    case Code::Unavailable:
    case Code::OutcomeUnknown: kind = ServiceError::Kind::Unavailable; break;
  }
  return {kind, error.message()};
}

}  // namespace service
