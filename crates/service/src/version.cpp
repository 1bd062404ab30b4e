#include "service/version.hpp"

#include <string_view>

namespace service {

// The headers' version as this library was compiled with them.
std::string_view version() noexcept {
  return kVersion;
}

}  // namespace service
