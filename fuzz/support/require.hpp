#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace service::fuzzing {

// Ends the process with a report when `holds` is false: the fuzzer counts
// that as a finding and keeps the input.
inline void require(bool holds, std::string_view what,
                    std::source_location where = std::source_location::current()) {
  if (!holds) {
    std::fprintf(stderr, "%s:%u: check failed: %.*s\n", where.file_name(), where.line(),
                 static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

}  // namespace service::fuzzing
