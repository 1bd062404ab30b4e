#pragma once

// Keys and texts a caller may pass that are byte strings rather than
// ordinary text: empty, very long, holding NUL bytes or not valid UTF-8.
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace service::support {

struct UnusualText {
  std::string name;  // a few words, fit for a test's name
  std::string text;
};

// Shows a case by its name alone: the texts run to a mebibyte.
inline void PrintTo(const UnusualText& unusual, std::ostream* out) {
  *out << unusual.name;
}

// The empty text, 1 MiB of text, NUL bytes, invalid UTF-8 of several kinds.
inline std::vector<UnusualText> unusual_texts() {
  using namespace std::string_literals;
  constexpr std::size_t kMebibyte = std::size_t{1} << 20U;
  return {
      {.name = "Empty", .text = ""},
      {.name = "OneMebibyte", .text = std::string(kMebibyte, 'k')},
      {.name = "OneMebibyteOfInvalidBytes", .text = std::string(kMebibyte, '\xff')},
      {.name = "OnlyNul", .text = "\0"s},
      {.name = "NulInside", .text = "oct\0cat"s},
      {.name = "NulAtTheEnd", .text = "octocat\0"s},
      {.name = "InvalidByte", .text = "\xff\xfe"},
      {.name = "OverlongSlash", .text = "\xc0\xaf"},
      {.name = "EncodedSurrogate", .text = "\xed\xa0\x80"},
      {.name = "TruncatedSequence", .text = "\xe6\x97"},
  };
}

// Texts that differ from `text` in one byte or in length: none may find what
// is stored under `text`. Shortening catches texts cut at a NUL byte.
inline std::vector<std::string> near_misses(const std::string& text) {
  std::vector<std::string> misses = {text + '\0', text + 'x'};
  if (!text.empty()) {
    misses.push_back(text.substr(0, text.size() - 1));
    std::string changed = text;
    changed.back() = static_cast<char>(changed.back() ^ 1);
    misses.push_back(std::move(changed));
  }
  return misses;
}

}  // namespace service::support
