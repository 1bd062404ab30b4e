#include "access/new_key.hpp"

#include <array>
#include <cerrno>
#include <cstddef>

#include <sys/random.h>

#include "access/key_file.hpp"
#include "access/sha256.hpp"

namespace recipientd {

namespace {

// 32 bytes from getrandom(2), which blocks only until the system's generator
// is first seeded.
std::expected<Digest, std::string> random_bytes() {
  Digest bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t read = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (read < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(std::string("the system gave no random bytes (getrandom failed)"));
    }
    got += static_cast<std::size_t>(read);
  }
  return bytes;
}

}  // namespace

std::expected<NewKey, std::string> make_new_key(std::string_view name, Role role) {
  if (!valid_key_name(name)) {
    return std::unexpected(std::string(
        "a key's name must be 1 to 128 visible ASCII characters, not beginning with '#'"));
  }
  auto bytes = random_bytes();
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  // The key is the hex of the random bytes (not a digest of anything).
  std::string key = to_hex(*bytes);
  std::string line =
      std::string(name) + ' ' + std::string(role_name(role)) + ' ' + to_hex(sha256(key));
  return NewKey{.key = std::move(key), .line = std::move(line)};
}

}  // namespace recipientd
