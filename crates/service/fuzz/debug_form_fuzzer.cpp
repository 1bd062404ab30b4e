// Fuzzes the debug form of ServiceError with arbitrary message bytes.
//
// Input: the first byte picks the kind, the rest is the message. The debug
// form must be valid UTF-8 without a raw control character, must read
// Kind("..."), and unescaping the quoted text must give the message back
// byte for byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "service/api/service_error.hpp"
#include "support/require.hpp"

namespace {

using service::ServiceError;
using service::fuzzing::fail;
using service::fuzzing::require;

// One decoded UTF-8 character: its code point and its length in bytes.
struct Decoded {
  char32_t code_point = 0;
  // Between 1 and 4 in a decoded character, so a caller that advances by it makes progress.
  std::size_t length = 0;
};

// The valid UTF-8 character at the start of `text`, if there is one: no
// overlong form, no surrogate, nothing above U+10FFFF.
std::optional<Decoded> decode_utf8(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise turn negative and
  // pass for ASCII.
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // Reads the first byte unchecked, so the text must not be empty; the loop in check_debug_form
  // keeps to that.
  const std::uint8_t lead = at(0);
  std::size_t length = 0;
  char32_t code_point = 0;
  // The lowest code point that needs this many bytes. The bytes C0 AF decode to 0x2F, which is
  // below 0x80, so that overlong form is refused.
  char32_t smallest = 0;
  if (lead < 0x80) {
    return Decoded{.code_point = lead, .length = 1};
  }
  if ((lead & 0xE0U) == 0xC0) {
    length = 2;
    code_point = lead & 0x1FU;
    smallest = 0x80;
  } else if ((lead & 0xF0U) == 0xE0) {
    length = 3;
    code_point = lead & 0x0FU;
    smallest = 0x800;
  } else if ((lead & 0xF8U) == 0xF0) {
    length = 4;
    code_point = lead & 0x07U;
    smallest = 0x10000;
  } else {
    // A lone continuation byte (0x80 to 0xBF) or a lead from 0xF8 up starts no character.
    return std::nullopt;
  }
  // Has to come before the loop, which would read past the end of a character cut short.
  if (text.size() < length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0U) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6U) | (at(i) & 0x3FU);
  }
  // The bit patterns alone admit too much: three bytes can spell a surrogate, and four can reach
  // 0x1FFFFF.
  if (code_point < smallest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{.code_point = code_point, .length = length};
}

// Covers 0x80 to 0x9F as well. In UTF-8 those take two bytes, so the test needs the decoded code
// point, not single bytes.
bool is_control(char32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

// Expects a Unicode scalar value and does not check for one; unescape does so before the call.
void append_utf8(std::string& out, char32_t code_point) {
  const auto unit = [&](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    unit(code_point);
  } else if (code_point < 0x800) {
    unit(0xC0U | (code_point >> 6U));
    unit(0x80U | (code_point & 0x3FU));
  } else if (code_point < 0x10000) {
    unit(0xE0U | (code_point >> 12U));
    unit(0x80U | ((code_point >> 6U) & 0x3FU));
    unit(0x80U | (code_point & 0x3FU));
  } else {
    unit(0xF0U | (code_point >> 18U));
    unit(0x80U | ((code_point >> 12U) & 0x3FU));
    unit(0x80U | ((code_point >> 6U) & 0x3FU));
    unit(0x80U | (code_point & 0x3FU));
  }
}

std::optional<unsigned> hex_digit(char digit) {
  if (digit >= '0' && digit <= '9') {
    return static_cast<unsigned>(digit - '0');
  }
  if (digit >= 'a' && digit <= 'f') {
    return static_cast<unsigned>(digit - 'a' + 10);
  }
  return std::nullopt;  // upper-case digits are not part of the form
}

// Undoes the escapes of a quoted text (without its quotes). Checks on the way
// that every escape is one the form defines, written as the form writes it.
std::string unescape(std::string_view quoted) {
  std::string out;
  std::size_t at = 0;
  while (at < quoted.size()) {
    const char current = quoted[at];
    // The closing quote was cut off beforehand, so a bare quote here would have ended the text
    // early.
    require(current != '"', "a double quote inside the text is escaped");
    if (current != '\\') {
      out.push_back(current);
      ++at;
      continue;
    }
    require(at + 1 < quoted.size(), "a backslash starts an escape");
    const char kind = quoted[at + 1];
    // Steps over the backslash and the kind, so the longer escapes below start at their first
    // character after it.
    at += 2;
    switch (kind) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case 'x': {
        // Equality is allowed, since the two digits may be the last characters of the text.
        require(at + 2 <= quoted.size(), "\\x has two digits");
        const auto high = hex_digit(quoted[at]);
        const auto low = hex_digit(quoted[at + 1]);
        if (!high || !low) {
          fail("\\x digits are lower-case hex");
        }
        // The first digit is the high half: "ff" gives 15 * 16 + 15 = 255.
        const unsigned value = (*high << 4U) | *low;
        require(value >= 0x80, "\\x stands only for bytes outside ASCII");
        out.push_back(static_cast<char>(value));
        at += 2;
        break;
      }
      case 'u': {
        require(at < quoted.size() && quoted[at] == '{', "\\u is followed by {");
        ++at;
        const std::size_t close = quoted.find('}', at);
        // Refuses empty braces, and the limit of six digits keeps the value within 24 bits.
        require(close != std::string_view::npos && close > at && close - at <= 6,
                "\\u{} holds one to six digits");
        require(quoted[at] != '0', "\\u{} digits have no padding");
        char32_t code_point = 0;
        for (std::size_t i = at; i < close; ++i) {
          const auto digit = hex_digit(quoted[i]);
          if (!digit) {
            fail("\\u{} digits are lower-case hex");
          }
          code_point = (code_point << 4U) | *digit;
        }
        require(code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF),
                "\\u{} holds a Unicode scalar value");
        append_utf8(out, code_point);
        at = close + 1;
        break;
      }
      default: fail("the escape is one the debug form defines");
    }
  }
  return out;
}

// Checks one error from the outside in: first the characters of the whole form, then its frame,
// then the quoted text.
void check_debug_form(ServiceError::Kind kind, const std::string& message) {
  const ServiceError error(kind, message);
  std::ostringstream stream;
  stream << error;
  const std::string form = stream.str();

  for (std::size_t at = 0; at < form.size();) {
    const auto decoded = decode_utf8(std::string_view(form).substr(at));
    if (!decoded) {
      fail("the debug form is valid UTF-8");
    }
    require(!is_control(decoded->code_point), "the debug form holds no raw control character");
    at += decoded->length;
  }

  const std::string_view name = service::kind_name(kind);
  const std::string_view view = form;
  require(view.starts_with(name) && view.substr(name.size()).starts_with("(\""),
          "the debug form starts with the kind's name and (\"");
  require(view.ends_with("\")"), "the debug form ends with \")");
  const std::size_t prefix = name.size() + 2;
  // Kind(") passes both checks above by using one quote twice. Refusing it also keeps the
  // subtraction below from wrapping around.
  require(view.size() >= prefix + 2, "the quotes do not overlap");
  const std::string_view quoted = view.substr(prefix, view.size() - prefix - 2);
  // Compares bytes, so a message that is not valid UTF-8 has to survive the round trip too.
  require(unescape(quoted) == message, "unescaping gives the message back");
  require(error.message() == message, "the error keeps its message unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // Without a first byte there is no kind to pick, and front() on an empty span is undefined.
  if (bytes.empty()) {
    check_debug_form(ServiceError::Kind::NotFound, "");
    return 0;
  }
  // Folds the byte onto the values 0 to 2, so a first byte of 4 picks the kind with value 1.
  const auto kind = static_cast<ServiceError::Kind>(bytes.front() % 3);
  const std::span<const std::uint8_t> rest = bytes.subspan(1);
  check_debug_form(kind, std::string(rest.begin(), rest.end()));
  return 0;
}
