/*
 * Parses the file in full before touching the ring, so a refused file changes nothing and a good
 * one replaces the whole set.
 */
#include "access/key_reloader.hpp"

#include <cstddef>
#include <utility>

#include "observe/log.hpp"

namespace recipientd {

void reload_keys(const std::string& path, KeyRing& keys) {
  auto read = read_keys(path);
  if (!read) {
    write_log_line("keys not reloaded, the " + std::to_string(keys.size()) +
                       " keys in force stay: " + read.error().message,
                   LogLevel::Error);
    return;
  }
  // Counted first, because the move below empties the vector.
  const std::size_t count = read->size();
  keys.replace(std::move(*read));
  write_log_line("keys reloaded from " + path + ": " + std::to_string(count) + " keys");
}

}  // namespace recipientd
