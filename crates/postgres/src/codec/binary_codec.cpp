/*
 * Turns C++ values into binary statement parameters and binary result fields back into C++ values.
 * On the way out, each public add method either borrows the caller's bytes or encodes into
 * `owned_`, then records the parameter through the private `add`; `values()` must come after the
 * last add, because it builds the pointer array from that state. On the way in, readers check for
 * NULL, view the field inside the PGresult and return copies. List readers share `read_array`,
 * which walks its view with `take_big_endian`, the inverse of `put_big_endian`. Undecodable input
 * throws DecodeError; an oversized outgoing value throws std::length_error.
 */
#include "codec/binary_codec.hpp"

#include <bit>
#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace service::pg {
namespace {

// Appends `value` in network byte order.
template <typename Integer>
void put_big_endian(std::string& out, Integer value) {
  using Unsigned = std::make_unsigned_t<Integer>;
  // Unsigned bits make the right shifts fill with zeros whatever the sign: -1 as a 32-bit integer
  // is written as four 0xFF bytes.
  auto bits = static_cast<Unsigned>(value);
  // The highest byte goes first. For 32 bits the shifts are 24, 16, 8, 0, so 258 becomes 00 00 01
  // 02.
  for (int shift = (static_cast<int>(sizeof(Integer)) - 1) * CHAR_BIT; shift >= 0;
       shift -= CHAR_BIT) {
    out.push_back(static_cast<char>((bits >> shift) & 0xFFU));
  }
}

// Reads an integer in network byte order from the start of `bytes`, and
// drops it from `bytes`.
template <typename Integer>
Integer take_big_endian(std::string_view& bytes) {
  // Checked before anything is read, so a short field neither reads past its end nor changes the
  // view.
  if (bytes.size() < sizeof(Integer)) {
    throw DecodeError("PostgreSQL store: truncated value from the server");
  }
  using Unsigned = std::make_unsigned_t<Integer>;
  Unsigned bits = 0;
  for (std::size_t index = 0; index < sizeof(Integer); ++index) {
    // Without the cast to unsigned char, a byte such as 0x80 could sign-extend and set every
    // higher bit.
    bits = static_cast<Unsigned>((bits << CHAR_BIT) | static_cast<unsigned char>(bytes[index]));
  }
  bytes.remove_prefix(sizeof(Integer));
  return static_cast<Integer>(bits);
}

// Lengths and entry counts are signed 32-bit on the wire, so a larger size would turn negative,
// and -1 there means NULL.
int checked_length(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("PostgreSQL store: a value is larger than the server accepts (2 GiB)");
  }
  return static_cast<int>(size);
}

// The header of a one-dimensional bytea[] of `count` entries.
std::string array_header(std::size_t count, bool has_null) {
  std::string out;
  // An empty array ends after these 12 bytes: it has no count, no lower bound and no entries.
  // `read_array` stops at the same point.
  if (count == 0) {
    put_big_endian<std::int32_t>(out, 0);  // no dimensions
    put_big_endian<std::int32_t>(out, 0);
    put_big_endian<std::uint32_t>(out, kByteaOid);
    return out;
  }
  put_big_endian<std::int32_t>(out, 1);
  put_big_endian<std::int32_t>(out, has_null ? 1 : 0);
  put_big_endian<std::uint32_t>(out, kByteaOid);
  put_big_endian<std::int32_t>(out, checked_length(count));
  put_big_endian<std::int32_t>(out, 1);  // lower bound
  return out;
}

// Writes a four-byte length, then the bytes: "ab" becomes 00 00 00 02 61 62. The explicit length
// lets an entry contain NUL bytes.
void append_entry(std::string& out, std::string_view entry) {
  put_big_endian<std::int32_t>(out, checked_length(entry.size()));
  out.append(entry);
}

// The view points into `result` and is valid only until that is cleared.
std::string_view field(const PGresult* result, int row, int column) {
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): libpq gives the length apart
  return {PQgetvalue(result, row, column),
          static_cast<std::size_t>(PQgetlength(result, row, column))};
}

}  // namespace

// Adds one element to each per-parameter vector, so one index describes one parameter in all of
// them. An owned buffer must already be in `owned_`, since its length is read here. It is kept as
// an index, not a pointer, because `owned_` can reallocate and move its strings.
void Params::add(Oid type, std::string_view borrowed, std::size_t owned, bool null) {
  types_.push_back(type);
  lengths_.push_back(
      null ? 0 : checked_length(owned == kBorrowed ? borrowed.size() : owned_[owned].size()));
  // Format 1 is libpq's code for binary.
  formats_.push_back(1);
  borrowed_.push_back(borrowed);
  owned_index_.push_back(owned);
  null_.push_back(null);
}

void Params::add_bytes(std::string_view bytes) {
  add(kByteaOid, bytes, kBorrowed, false);
}

void Params::add_optional_bytes(const std::optional<std::string>& bytes) {
  // NULL and empty text both give an empty view here; only the null flag tells them apart in
  // `values()`.
  add(kByteaOid, bytes ? std::string_view{*bytes} : std::string_view{}, kBorrowed, !bytes);
}

void Params::add_bytes_list(const std::vector<std::string>& list) {
  // Sums the encoded size first so the buffer grows at most once: "ab" and "c" need (4+2)+(4+1) =
  // 11 bytes after the 20-byte header.
  std::size_t size = 0;
  for (const auto& entry : list) {
    size += sizeof(std::int32_t) + entry.size();
  }
  std::string out = array_header(list.size(), false);
  out.reserve(out.size() + size);
  for (const auto& entry : list) {
    append_entry(out, entry);
  }
  owned_.push_back(std::move(out));
  add(kByteaArrayOid, {}, owned_.size() - 1, false);
}

void Params::add_optional_bytes_list(const std::vector<std::optional<std::string_view>>& list) {
  // The header comes before the entries and states whether any is NULL, so the whole list is
  // scanned first.
  bool has_null = false;
  std::size_t size = 0;
  for (const auto& entry : list) {
    has_null = has_null || !entry.has_value();
    size += sizeof(std::int32_t) + (entry.has_value() ? entry->size() : 0);
  }
  std::string out = array_header(list.size(), has_null);
  out.reserve(out.size() + size);
  for (const auto& entry : list) {
    if (entry.has_value()) {
      append_entry(out, *entry);
    } else {
      // A NULL entry is the length -1 with no bytes after it, while an empty text is written with
      // length 0.
      put_big_endian<std::int32_t>(out, -1);
    }
  }
  owned_.push_back(std::move(out));
  add(kByteaArrayOid, {}, owned_.size() - 1, false);
}

void Params::add_text(std::string_view text) {
  add(kTextOid, text, kBorrowed, false);
}

void Params::add_int64(std::int64_t value) {
  std::string out;
  // The deduced type fixes the width at eight bytes, matching `kInt8Oid`; `add_int32` gets four
  // the same way.
  put_big_endian(out, value);
  owned_.push_back(std::move(out));
  add(kInt8Oid, {}, owned_.size() - 1, false);
}

void Params::add_int32(std::int32_t value) {
  std::string out;
  put_big_endian(out, value);
  owned_.push_back(std::move(out));
  add(kInt4Oid, {}, owned_.size() - 1, false);
}

void Params::add_bool(bool value) {
  owned_.emplace_back(1, value ? '\1' : '\0');
  add(kBoolOid, {}, owned_.size() - 1, false);
}

const char* const* Params::values() {
  // Rebuilt on every call, since an add after the previous call may have moved the owned buffers.
  values_.clear();
  values_.reserve(types_.size());
  for (std::size_t index = 0; index < types_.size(); ++index) {
    if (null_[index]) {
      values_.push_back(nullptr);
    } else if (owned_index_[index] == kBorrowed) {
      // A present empty text must not be NULL: point at a NUL byte.
      values_.push_back(borrowed_[index].empty() ? "" : borrowed_[index].data());
    } else {
      values_.push_back(owned_[owned_index_[index]].data());
    }
  }
  return values_.data();
}

bool is_null(const PGresult* result, int row, int column) noexcept {
  return PQgetisnull(result, row, column) != 0;
}

std::string read_bytes(const PGresult* result, int row, int column) {
  if (is_null(result, row, column)) {
    throw DecodeError("PostgreSQL store: a required column is NULL");
  }
  return std::string{field(result, row, column)};
}

std::optional<std::string> read_optional_bytes(const PGresult* result, int row, int column) {
  if (is_null(result, row, column)) {
    return std::nullopt;
  }
  return std::string{field(result, row, column)};
}

namespace {

// The entries of a one-dimensional bytea[]; NULL entries absent.
std::vector<std::optional<std::string>> read_array(const PGresult* result, int row, int column) {
  if (is_null(result, row, column)) {
    throw DecodeError("PostgreSQL store: a required list column is NULL");
  }
  std::string_view bytes = field(result, row, column);
  const auto dimensions = take_big_endian<std::int32_t>(bytes);
  (void)take_big_endian<std::int32_t>(bytes);   // has-null flag
  (void)take_big_endian<std::uint32_t>(bytes);  // element type
  std::vector<std::optional<std::string>> list;
  // Must come before the count is read, because an array without dimensions has no bytes left.
  if (dimensions == 0) {
    return list;
  }
  if (dimensions != 1) {
    throw DecodeError("PostgreSQL store: a list column holds a multi-dimensional array");
  }
  const auto count = take_big_endian<std::int32_t>(bytes);
  (void)take_big_endian<std::int32_t>(bytes);  // lower bound
  // Converted to std::size_t, a negative count would ask `reserve` for an enormous size.
  if (count < 0) {
    throw DecodeError("PostgreSQL store: a list column has a negative length");
  }
  list.reserve(static_cast<std::size_t>(count));
  for (std::int32_t index = 0; index < count; ++index) {
    const auto length = take_big_endian<std::int32_t>(bytes);
    // Tested before the general negative check, which would otherwise reject valid NULL entries.
    if (length == -1) {
      list.emplace_back();
      continue;
    }
    // `substr` would silently shorten an overlong entry and `remove_prefix` past the end is
    // undefined, so the length is held against what remains: 10 with 6 bytes left throws.
    if (length < 0 || static_cast<std::size_t>(length) > bytes.size()) {
      throw DecodeError("PostgreSQL store: a list column holds a truncated entry");
    }
    list.emplace_back(bytes.substr(0, static_cast<std::size_t>(length)));
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return list;
}

}  // namespace

std::vector<std::string> read_bytes_list(const PGresult* result, int row, int column) {
  auto entries = read_array(result, row, column);
  std::vector<std::string> list;
  list.reserve(entries.size());
  for (auto& entry : entries) {
    if (!entry) {
      throw DecodeError("PostgreSQL store: a list column holds a NULL entry");
    }
    list.push_back(std::move(*entry));
  }
  return list;
}

std::vector<std::optional<std::string>> read_optional_bytes_list(const PGresult* result, int row,
                                                                 int column) {
  return read_array(result, row, column);
}

std::int64_t read_int64(const PGresult* result, int row, int column) {
  if (is_null(result, row, column)) {
    throw DecodeError("PostgreSQL store: a required number is NULL");
  }
  std::string_view bytes = field(result, row, column);
  return take_big_endian<std::int64_t>(bytes);
}

bool read_bool(const PGresult* result, int row, int column) {
  // The length check also guarantees that `front()` below has a byte to read.
  if (is_null(result, row, column) || PQgetlength(result, row, column) != 1) {
    throw DecodeError("PostgreSQL store: a required flag is NULL or malformed");
  }
  return field(result, row, column).front() != '\0';
}

std::vector<std::int64_t> read_int64_list(const PGresult* result, int row, int column) {
  auto entries = read_array(result, row, column);
  std::vector<std::int64_t> list;
  list.reserve(entries.size());
  for (const auto& entry : entries) {
    // `read_array` skips the element type, so this size check is what rejects entries of another
    // width, such as four-byte integers.
    if (!entry || entry->size() != sizeof(std::int64_t)) {
      throw DecodeError("PostgreSQL store: a number list holds a NULL or malformed entry");
    }
    std::string_view bytes{*entry};
    list.push_back(take_big_endian<std::int64_t>(bytes));
  }
  return list;
}

}  // namespace service::pg
