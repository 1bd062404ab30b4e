#include "observe/log.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace recipientd {

std::string request_log_line(std::string_view method, std::string_view target, unsigned status,
                             std::chrono::microseconds elapsed) {
  std::string line;
  line.reserve(method.size() + target.size() + 24);
  line += method;
  line += ' ';
  const std::string_view path = target.substr(0, target.find('?'));
  for (const char character : path) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte <= 0x20 || byte >= 0x7F) {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      line += '%';
      line += kHex[byte >> 4U];
      line += kHex[byte & 0xFU];
    } else {
      line += character;
    }
  }
  line += ' ';
  line += std::to_string(status);
  line += ' ';
  line += std::to_string(elapsed.count());
  line += "us";
  return line;
}

void write_log_line(std::string_view line) noexcept {
  std::string text;
  try {
    text.reserve(line.size() + 1);
    text += line;
    text += '\n';
  } catch (...) {
    return;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace recipientd
