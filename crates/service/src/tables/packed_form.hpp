#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "service/records/fields.hpp"

namespace service::detail::packed {

// The compact form of the fields of a described record, shared by every
// packed buffer of the store. Each field holds only what it has, in the
// order of `RecordFields<Record>::list`, nested records field by field:
//
//   text           its length as a varint, then its bytes
//   optional text  a varint of 0 (absent) or length + 1, then its bytes
//   list of texts  a varint count, then each entry as a text
//   integer        zigzag varint (small values of either sign stay short)
//   flag           one byte, 0 or 1
//
// Varints are little-endian base 128: seven bits a byte, the high bit set on
// every byte but the last. Lossless for any record: texts may hold any bytes
// (NUL included) and be of any length, integers any value.
//
// A form is read from a bare pointer: it delimits itself, so a buffer needs
// no size of its own.

constexpr std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80U) {
    value >>= 7U;
    ++size;
  }
  return size;
}

constexpr std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1U) ^ (value < 0 ? ~std::uint64_t{0} : 0U);
}

constexpr std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>((value >> 1U) ^ (~(value & 1U) + 1U));
}

// Present texts are written as their length + 1, so that 0 can stand for an
// absent one.
inline std::uint64_t optional_length(const std::optional<std::string>& text) {
  return text ? text->size() + 1 : 0;
}

// Calls `visit(member)` for every field of `record` but `skipped` (a field
// kept outside the form, or null), in the order of the record's description.
template <typename Record, typename Visit, typename Skipped = std::nullptr_t>
  requires DescribedRecord<Record>
void for_each_packed_field(Record& record, Visit& visit, const Skipped* skipped = nullptr) {
  for_each_field(record, [&](std::string_view /*name*/, auto& member) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>,
                                 std::remove_cv_t<Skipped>>) {
      if (&member == skipped) {
        return;
      }
    }
    visit(member);
  });
}

// Adds up the bytes the fields take.
struct SizeCounter {
  std::size_t size = 0;

  void operator()(const std::string& text) { size += varint_size(text.size()) + text.size(); }
  void operator()(const std::optional<std::string>& text) {
    size += varint_size(optional_length(text)) + (text ? text->size() : 0);
  }
  void operator()(const std::vector<std::string>& list) {
    size += varint_size(list.size());
    for (const std::string& text : list) {
      (*this)(text);
    }
  }
  void operator()(std::int64_t value) { size += varint_size(zigzag(value)); }
  void operator()(bool /*flag*/) { size += 1; }
  template <typename Nested>
    requires DescribedRecord<Nested>
  void operator()(const Nested& nested) {
    for_each_packed_field(nested, *this);
  }
};

// Fills a buffer sized by `SizeCounter`, which leaves no byte over.
struct Writer {
  std::span<std::byte> out;

  void put(std::byte byte) {
    out.front() = byte;
    out = out.subspan(1);
  }
  void varint(std::uint64_t value) {
    while (value >= 0x80U) {
      put(static_cast<std::byte>((value & 0x7FU) | 0x80U));
      value >>= 7U;
    }
    put(static_cast<std::byte>(value));
  }
  void bytes(std::string_view text) {
    if (!text.empty()) {
      std::memcpy(out.data(), text.data(), text.size());
      out = out.subspan(text.size());
    }
  }

  void operator()(const std::string& text) {
    varint(text.size());
    bytes(text);
  }
  void operator()(const std::optional<std::string>& text) {
    varint(optional_length(text));
    if (text) {
      bytes(*text);
    }
  }
  void operator()(const std::vector<std::string>& list) {
    varint(list.size());
    for (const std::string& text : list) {
      (*this)(text);
    }
  }
  void operator()(std::int64_t value) { varint(zigzag(value)); }
  void operator()(bool flag) { put(static_cast<std::byte>(flag ? 1U : 0U)); }
  template <typename Nested>
    requires DescribedRecord<Nested>
  void operator()(const Nested& nested) {
    for_each_packed_field(nested, *this);
  }
};

// Decodes fields into a default record: allocates only its texts and lists.
// Reads a form written by `Writer`, and nothing else.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic,cppcoreguidelines-pro-type-reinterpret-cast)
struct Reader {
  const std::byte* in;

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7U) {
      const auto byte = std::to_integer<std::uint64_t>(*in++);
      value |= (byte & 0x7FU) << shift;
      if ((byte & 0x80U) == 0U) {
        return value;
      }
    }
  }
  std::string_view bytes(std::uint64_t size) {
    const std::string_view text(reinterpret_cast<const char*>(in), size);
    in += size;
    return text;
  }
  std::string_view text() { return bytes(varint()); }

  void operator()(std::string& text_field) { text_field = text(); }
  void operator()(std::optional<std::string>& text_field) {
    const std::uint64_t length = varint();
    if (length != 0) {
      text_field.emplace(bytes(length - 1));
    }
  }
  void operator()(std::vector<std::string>& list) {
    const std::uint64_t count = varint();
    list.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index) {
      list.emplace_back(text());
    }
  }
  void operator()(std::int64_t& value) { value = unzigzag(varint()); }
  void operator()(bool& flag) { flag = std::to_integer<unsigned>(*in++) != 0U; }
  template <typename Nested>
    requires DescribedRecord<Nested>
  void operator()(Nested& nested) {
    for_each_packed_field(nested, *this);
  }
};
// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic,cppcoreguidelines-pro-type-reinterpret-cast)

}  // namespace service::detail::packed
