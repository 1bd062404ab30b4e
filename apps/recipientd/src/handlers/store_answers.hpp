#pragma once

// How recipientd answers a store's error: one row per code with the status,
// the body's `kind` and what the answer carries besides. Every answer to a
// store error (`store_error_response`) is made from this table; the
// server's own refusals have theirs in http/refusal.hpp.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include <service/store/store_error.hpp>

namespace recipientd {

/// The code of a store error.
using StoreCode = service::StoreError::Code;

/// The answer to a store error of one code.
struct StoreAnswer {
  unsigned status;        ///< the HTTP status
  std::string_view kind;  ///< the error body's `kind`
  bool retry_after;       ///< the answer carries `Retry-After`: the client may try again soon
  /// The body says `"outcome": "unknown"`: the write may have been applied.
  bool outcome_unknown;
};

namespace detail {

// The answer of each code, in the enumeration's order.
inline constexpr std::array<StoreAnswer, 8> kStoreAnswers{{
    // NotFound: the store's message names what is missing.
    {.status = 404, .kind = "NotFound", .retry_after = false, .outcome_unknown = false},
    // VersionConflict: the current version in the body and as the ETag.
    {.status = 412, .kind = "Conflict", .retry_after = false, .outcome_unknown = false},
    // Conflict: the store's message says what clashed.
    {.status = 409, .kind = "Conflict", .retry_after = false, .outcome_unknown = false},
    // InvalidArgument: the route says which argument, in the request's terms.
    {.status = 400, .kind = "BadRequest", .retry_after = false, .outcome_unknown = false},
    // PositionExpired: where the feed's reader reads on (`resume_after`).
    {.status = 410, .kind = "PositionExpired", .retry_after = false, .outcome_unknown = false},
    // PositionAhead: the newest position the store gave out.
    {.status = 400, .kind = "BadRequest", .retry_after = false, .outcome_unknown = false},
    // Unavailable: the details go to the log only.
    {.status = 503, .kind = "Unavailable", .retry_after = true, .outcome_unknown = false},
    // OutcomeUnknown: as Unavailable, and the client loads before writing again.
    {.status = 503, .kind = "Unavailable", .retry_after = true, .outcome_unknown = true},
}};

static_assert(kStoreAnswers.size() == static_cast<std::size_t>(StoreCode::OutcomeUnknown) + 1,
              "every code of a store error has one answer");

}  // namespace detail

/// The answer to a store error of `code`.
[[nodiscard]] constexpr const StoreAnswer& store_answer(StoreCode code) noexcept {
  return detail::kStoreAnswers.at(static_cast<std::size_t>(code));
}

/// Every code of a store error, in the enumeration's order.
inline constexpr std::array kStoreErrorCodes{
    StoreCode::NotFound,        StoreCode::VersionConflict, StoreCode::Conflict,
    StoreCode::InvalidArgument, StoreCode::PositionExpired, StoreCode::PositionAhead,
    StoreCode::Unavailable,     StoreCode::OutcomeUnknown,
};

static_assert(kStoreErrorCodes.size() == detail::kStoreAnswers.size(),
              "kStoreErrorCodes names every code");

/// A set of store error codes: those a route's handler may answer.
class StoreCodes {
 public:
  /// The empty set.
  constexpr StoreCodes() noexcept = default;
  /// The set of `codes`.
  constexpr StoreCodes(std::initializer_list<StoreCode> codes) noexcept {
    for (const StoreCode code : codes) {
      bits_ |= bit(code);
    }
  }

  /// Whether `code` is in the set.
  [[nodiscard]] constexpr bool contains(StoreCode code) const noexcept {
    return (bits_ & bit(code)) != 0;
  }
  /// Whether the set has no code.
  [[nodiscard]] constexpr bool empty() const noexcept { return bits_ == 0; }

 private:
  static constexpr unsigned bit(StoreCode code) noexcept {
    return 1U << static_cast<unsigned>(code);
  }

  unsigned bits_ = 0;
};

}  // namespace recipientd
