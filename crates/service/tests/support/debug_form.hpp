#pragma once

// The debug form of an error, as a text to compare.
#include <sstream>
#include <string>

#include "service/api/service_error.hpp"
#include "service/store/store_error.hpp"

namespace service::support {

inline std::string debug_form(const ServiceError& error) {
  std::ostringstream out;
  out << error;
  return out.str();
}

inline std::string debug_form(const StoreError& error) {
  std::ostringstream out;
  out << error;
  return out.str();
}

}  // namespace service::support
