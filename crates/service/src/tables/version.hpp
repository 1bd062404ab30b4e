#pragma once

#include <cstdint>

namespace service::detail {

// The version that follows `version`. Throws std::overflow_error at INT64_MAX:
// a version never wraps.
[[nodiscard]] std::int64_t next_version(std::int64_t version);

}  // namespace service::detail
