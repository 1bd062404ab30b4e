/*
 * Writes text of any byte content as a double-quoted, escaped string. The quoting loop decodes one
 * UTF-8 sequence at a time and either copies its original bytes or replaces it with an escape; a
 * byte that starts no valid sequence is written as hex. The loop advances by the decoded length,
 * or by one byte after a failed decode, so no input is skipped and the loop ends.
 */
#include "api/debug_string.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace service::detail {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Length of the valid UTF-8 sequence that starts at `text[at]`, or 0 when the
// byte there does not start one. Rejects overlong forms, encoded surrogates
// and code points above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  // The bounds test comes first, so a sequence cut off by the end of the text is rejected without
  // reading past it.
  const auto continuation = [&](std::size_t i, std::uint8_t low, std::uint8_t high) {
    return at + i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80. For
  // example, C3 A9 gives 3 << 6 | 0x29 = U+00E9.
  if (lead >= 0xC2 && lead <= 0xDF && continuation(1, 0x80, 0xBF)) {
    code_point = (char32_t{lead} & 0x1F) << 6 | (char32_t{byte(1)} & 0x3F);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After E0, a second byte below 0xA0 would encode a value under U+0800; after ED, one above
    // 0x9F would encode a surrogate.
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    if (continuation(1, low, high) && continuation(2, 0x80, 0xBF)) {
      code_point = (char32_t{lead} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 |
                   (char32_t{byte(2)} & 0x3F);
      return 3;
    }
    return 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0, a second byte below 0x90 would encode a value under U+10000; after F4, one above
    // 0x8F would exceed U+10FFFF.
    const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    if (continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)) {
      code_point = (char32_t{lead} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
                   (char32_t{byte(2)} & 0x3F) << 6 | (char32_t{byte(3)} & 0x3F);
      return 4;
    }
  }
  return 0;
}

bool is_control(char32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

void append_code_point_escape(std::string& out, char32_t code_point) {
  out.append("\\u{");
  // From the highest digit that is not zero down to the last one.
  unsigned shift = 28;
  while (shift > 0 && (code_point >> shift) == 0) {
    shift -= 4;
  }
  for (;; shift -= 4) {
    out.push_back(kHexDigits[(code_point >> shift) & 0xF]);
    // Tested before the subtraction, since the unsigned shift would wrap below zero.
    if (shift == 0) {
      break;
    }
  }
  out.push_back('}');
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence_length(text, at, code_point);
    if (length == 0) {
      // Unsigned, because a negative char would give a bad table index. Only this byte is
      // consumed, so C3 followed by A gives \xc3A.
      const auto byte = static_cast<std::uint8_t>(text[at]);
      out.append("\\x");
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0xF]);
      ++at;
      continue;
    }
    switch (code_point) {
      case U'"': out.append("\\\""); break;
      case U'\\': out.append("\\\\"); break;
      case U'\n': out.append("\\n"); break;
      case U'\r': out.append("\\r"); break;
      case U'\t': out.append("\\t"); break;
      case U'\0': out.append("\\0"); break;
      default:
        if (is_control(code_point)) {
          append_code_point_escape(out, code_point);
        } else {
          out.append(text.substr(at, length));
        }
    }
    at += length;
  }
  out.push_back('"');
}

}  // namespace service::detail
