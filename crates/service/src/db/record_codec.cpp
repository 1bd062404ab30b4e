#include "db/record_codec.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "db/record_fields.hpp"

namespace service::detail {

namespace {

// Lengths and counts are written as little-endian base-128
// varints: seven bits a byte, the high bit set on every byte but the last.
constexpr std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80U) {
    value >>= 7U;
    ++size;
  }
  return size;
}

// Present texts are written as their length + 1, so that 0 can stand for an
// absent one.
std::uint64_t optional_length(const std::optional<std::string>& text) {
  return text ? text->size() + 1 : 0;
}

// Adds up the bytes a record's fields take in the compact form.
struct SizeCounter {
  std::size_t size = 0;

  void operator()(const std::optional<std::string>& text) {
    size += varint_size(optional_length(text)) + (text ? text->size() : 0);
  }
  void operator()(const std::vector<std::string>& list) {
    size += varint_size(list.size());
    for (const std::string& text : list) {
      size += varint_size(text.size()) + text.size();
    }
  }
  void operator()(bool /*flag*/) { size += 1; }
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
  void bytes(const std::string& text) {
    std::memcpy(out.data(), text.data(), text.size());
    out = out.subspan(text.size());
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
      varint(text.size());
      bytes(text);
    }
  }
  void operator()(bool flag) { put(static_cast<std::byte>(flag ? 1U : 0U)); }
};

// A stored buffer carries no size: the form delimits itself, so the reader
// walks a bare pointer, and a text is viewed as the chars it was written from.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic,cppcoreguidelines-pro-type-reinterpret-cast)
struct Reader {
  const std::byte* in;

  // A reader at the key, past the version.
  static Reader at_key(const std::byte* packed) {
    return Reader{.in = packed + sizeof(std::int64_t)};
  }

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

  void operator()(std::optional<std::string>& text) {
    const std::uint64_t length = varint();
    if (length != 0) {
      text.emplace(bytes(length - 1));
    }
  }
  void operator()(std::vector<std::string>& list) {
    const std::uint64_t count = varint();
    list.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index) {
      list.emplace_back(bytes(varint()));
    }
  }
  void operator()(bool& flag) { flag = std::to_integer<unsigned>(*in++) != 0U; }
};
// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic,cppcoreguidelines-pro-type-reinterpret-cast)

}  // namespace

PackedRecord pack_record(const MergedRecipient& record, std::int64_t version) {
  const std::string& key = record.github_login;
  SizeCounter counter{.size = sizeof version + varint_size(key.size()) + key.size()};
  for_each_stored_field(record, counter);
  // NOLINTNEXTLINE(*-avoid-c-arrays): the buffer of a PackedRecord
  PackedRecord packed = std::make_unique_for_overwrite<std::byte[]>(counter.size);
  const std::span<std::byte> buffer(packed.get(), counter.size);
  std::memcpy(buffer.data(), &version, sizeof version);
  Writer writer{.out = buffer.subspan(sizeof version)};
  writer.varint(key.size());
  writer.bytes(key);
  for_each_stored_field(record, writer);
  return packed;
}

void unpack_record(const std::byte* packed, MergedRecipient& record) {
  Reader reader = Reader::at_key(packed);
  record.github_login = reader.bytes(reader.varint());
  record.version = packed_version(packed);
  for_each_stored_field(record, reader);
}

std::string_view packed_key(const std::byte* packed) {
  Reader reader = Reader::at_key(packed);
  return reader.bytes(reader.varint());
}

std::int64_t packed_version(const std::byte* packed) {
  std::int64_t version = 0;
  std::memcpy(&version, packed, sizeof version);
  return version;
}

PackedRecord clone_packed_record(const std::byte* packed) {
  MergedRecipient record;
  unpack_record(packed, record);
  return pack_record(record, record.version);
}

}  // namespace service::detail
