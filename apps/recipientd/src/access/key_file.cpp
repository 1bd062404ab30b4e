/*
 * Reads a list of keys from text, one to a line, and stops at the first line that is wrong.
 * `read_keys` loads the file and hands its text to `parse_keys`, which splits each line into
 * fields and checks them from left to right. An error carries its line number, and the caller gets
 * either all the keys or none.
 */
#include "access/key_file.hpp"

#include <fstream>
#include <iterator>
#include <optional>

namespace recipientd {

namespace {

constexpr std::size_t kLongestName = 128;

// Counting '\r' as blank lets files with CRLF line ends parse like the others.
bool blank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r';
}

// The line's blank-separated fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && blank(line[at])) {
      ++at;
    }
    const std::size_t start = at;
    while (at < line.size() && !blank(line[at])) {
      ++at;
    }
    if (at > start) {
      fields.push_back(line.substr(start, at - start));
    }
  }
  return fields;
}

KeyFileError error_at(std::size_t line, std::string_view what) {
  return KeyFileError{.line = line,
                      .message = "line " + std::to_string(line) + ": " + std::string(what)};
}

}  // namespace

bool valid_key_name(std::string_view name) noexcept {
  // A name that starts with '#' would turn its line into a comment when the file is read.
  if (name.empty() || name.size() > kLongestName || name.front() == '#') {
    return false;
  }
  for (const char c : name) {
    // Refuses blanks, control characters and, whether char is signed or not, every byte beyond
    // ASCII.
    if (c <= ' ' || c > '~') {
      return false;
    }
  }
  return true;
}

std::expected<std::vector<KeyEntry>, KeyFileError> parse_keys(std::string_view text) {
  std::vector<KeyEntry> keys;
  std::vector<std::size_t> lines;  // the line of each key, for the message about a repeat
  std::size_t number = 0;
  while (!text.empty()) {
    // Counts blank lines and comments too, so the number matches what an editor shows.
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack its '\n'; find then gives npos, and the rest of the text is dropped
    // to end the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.empty() || fields.front().starts_with('#')) {
      continue;
    }
    if (fields.size() != 3) {
      return std::unexpected(error_at(
          number, "expected 3 fields separated by blanks (name, role, SHA-256 in hex), found " +
                      std::to_string(fields.size())));
    }
    if (!valid_key_name(fields[0])) {
      return std::unexpected(
          error_at(number, "the name must be 1 to 128 visible ASCII characters"));
    }
    const auto role = parse_role(fields[1]);
    if (!role) {
      return std::unexpected(error_at(number, "the role must be reader, writer or admin"));
    }
    const auto digest = parse_hex_digest(fields[2]);
    if (!digest) {
      return std::unexpected(
          error_at(number, "the third field must be a SHA-256 digest: 64 hex digits"));
    }
    // Only the digest must be unique; two keys may share a name, for instance while one replaces
    // the other.
    for (std::size_t index = 0; index < keys.size(); ++index) {
      if (keys[index].digest == *digest) {
        return std::unexpected(error_at(
            number,
            "the same key as line " + std::to_string(lines[index]) + ": each key may appear once"));
      }
    }
    keys.push_back(KeyEntry{.name = std::string(fields[0]), .role = *role, .digest = *digest});
    lines.push_back(number);
  }
  return keys;
}

std::expected<std::vector<KeyEntry>, KeyFileError> read_keys(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::unexpected(KeyFileError{.line = 0, .message = "cannot read the keys file " + path});
  }
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) {
    return std::unexpected(KeyFileError{.line = 0, .message = "cannot read the keys file " + path});
  }
  auto keys = parse_keys(text);
  if (!keys) {
    keys.error().message = "keys file " + path + ", " + keys.error().message;
  }
  return keys;
}

}  // namespace recipientd
