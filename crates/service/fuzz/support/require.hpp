#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace service::fuzzing {

// Ends the process with a report that `what` does not hold: the fuzzer
// counts that as a finding and keeps the input.
[[noreturn]] inline void fail(std::string_view what,
                              std::source_location where = std::source_location::current()) {
  std::fprintf(stderr, "%s:%u: check failed: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(what.size()), what.data());
  std::abort();
}

// Fails, as `fail` does, when `holds` is false.
inline void require(bool holds, std::string_view what,
                    std::source_location where = std::source_location::current()) {
  if (!holds) {
    fail(what, where);
  }
}

}  // namespace service::fuzzing
