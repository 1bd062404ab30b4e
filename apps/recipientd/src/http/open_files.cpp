/*
 * Compares the process's soft open-file limit with the count needed and raises it only when it is
 * too low.
 */
#include "http/open_files.hpp"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

namespace recipientd::http {

std::expected<std::size_t, std::string> ensure_open_files(std::size_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(std::string("cannot read the open-file limit: ") + std::strerror(errno));
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= needed) {
    return static_cast<std::size_t>(limit.rlim_cur);
  }
  // Unlimited has no number to report, so the count asked for is returned instead of the
  // RLIM_INFINITY marker.
  if (limit.rlim_cur == RLIM_INFINITY) {
    return needed;
  }
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
    return std::unexpected("--max-connections needs " + std::to_string(needed) +
                           " open files, but the hard limit is " + std::to_string(limit.rlim_max) +
                           " (soft " + std::to_string(limit.rlim_cur) +
                           "); lower --max-connections or raise the limit (ulimit -Hn)");
  }
  // The hard limit goes back as read: with soft 1024, hard 4096 and 2256 needed, only the soft one
  // changes, to 2256.
  limit.rlim_cur = static_cast<rlim_t>(needed);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected("cannot raise the open-file limit to " + std::to_string(needed) + ": " +
                           std::strerror(errno));
  }
  return needed;
}

}  // namespace recipientd::http
