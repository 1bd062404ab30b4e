#pragma once

// Running one body on several threads at once, with the checks on the
// test's own thread.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace service::support {

inline constexpr std::size_t kThreads = 8;

// Runs `body(thread_index, failures)` on `count` threads at once and
// returns every failure they noted. Checks stay off the worker threads.
template <typename Body>
inline std::vector<std::string> on_threads(std::size_t count, Body body) {
  std::vector<std::vector<std::string>> failures(count);
  {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
      threads.emplace_back([&body, &failures, index] { body(index, failures[index]); });
    }
  }
  std::vector<std::string> all;
  for (std::vector<std::string>& noted : failures) {
    std::ranges::move(noted, std::back_inserter(all));
  }
  return all;
}

}  // namespace service::support
