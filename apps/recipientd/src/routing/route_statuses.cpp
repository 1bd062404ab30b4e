/*
 * Turns the space-separated status texts of a route, of the server and of the access check into
 * one sorted list without repeats. The merge route gives 200 400 401 403 405 408 409 412 413 431
 * 503.
 */
#include "routing/route_statuses.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <vector>

namespace recipientd {
namespace {

// Appends each space-separated number of `list` to `statuses`.
void append_statuses(std::string_view list, std::vector<int>& statuses) {
  while (!list.empty()) {
    const std::size_t space = list.find(' ');
    const std::string_view word = list.substr(0, space);
    int status = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), status);
    // A word that is not wholly a number, or is empty after a double space, is skipped silently.
    if (error == std::errc{} && end == word.data() + word.size()) {
      statuses.push_back(status);
    }
    // Without this case npos + 1 would wrap to 0 and the last word would be read forever.
    list = space == std::string_view::npos ? std::string_view{} : list.substr(space + 1);
  }
}

}  // namespace

std::vector<int> route_statuses(const Route& route) {
  std::vector<int> statuses;
  append_statuses(route.statuses, statuses);
  append_statuses(kServerStatuses, statuses);
  if (route.access != Access::Open) {
    append_statuses("401 403", statuses);
  }
  std::ranges::sort(statuses);
  // unique drops only equal neighbours, so the sort must come first.
  const auto [first, last] = std::ranges::unique(statuses);
  statuses.erase(first, last);
  return statuses;
}

}  // namespace recipientd
