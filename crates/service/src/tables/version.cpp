/*
 * Raises a version by one, checking the limit first because signed overflow would be undefined
 * behaviour.
 */
#include "tables/version.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace service::detail {

std::int64_t next_version(std::int64_t version) {
  if (version == std::numeric_limits<std::int64_t>::max()) {
    throw std::overflow_error("recipient version counter overflow");
  }
  return version + 1;
}

}  // namespace service::detail
