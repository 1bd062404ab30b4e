#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

// The binary wire format of the few PostgreSQL types the store uses: bytea
// for every text (any bytes, NUL included), bytea[] for lists of texts,
// bigint (and bigint[]), integer, boolean, and timestamptz as microseconds.
namespace service::pg {

// The type OIDs of those types.
inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kInt4Oid = 23;
inline constexpr Oid kBoolOid = 16;
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kByteaArrayOid = 1001;

// The parameters of one statement, all in binary format. A text parameter
// refers to the caller's bytes, which must outlive the statement's run;
// numbers and arrays are encoded into buffers the parameters own.
class Params {
 public:
  void add_bytes(std::string_view bytes);
  void add_optional_bytes(const std::optional<std::string>& bytes);
  void add_bytes_list(const std::vector<std::string>& list);
  // A one-dimensional bytea[] whose absent entries are NULL.
  void add_optional_bytes_list(const std::vector<std::optional<std::string_view>>& list);
  // Text (for settings); its bytes as they are.
  void add_text(std::string_view text);
  void add_int64(std::int64_t value);
  void add_int32(std::int32_t value);
  void add_bool(bool value);

  [[nodiscard]] int count() const noexcept { return static_cast<int>(types_.size()); }
  [[nodiscard]] const Oid* types() const noexcept { return types_.data(); }
  // The pointers libpq reads; valid until the next add.
  [[nodiscard]] const char* const* values();
  [[nodiscard]] const int* lengths() const noexcept { return lengths_.data(); }
  [[nodiscard]] const int* formats() const noexcept { return formats_.data(); }

 private:
  void add(Oid type, std::string_view borrowed, std::size_t owned, bool null);

  static constexpr std::size_t kBorrowed = static_cast<std::size_t>(-1);
  std::vector<Oid> types_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  std::vector<std::string_view> borrowed_;  // a parameter's bytes unless owned
  std::vector<std::size_t> owned_index_;    // index into owned_, or kBorrowed
  std::vector<bool> null_;
  std::vector<std::string> owned_;
  std::vector<const char*> values_;
};

// What the server sent cannot be what the schema holds.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Readers of one field of a binary-format result. The field must have the
// type the reader names; a field that cannot be decoded throws DecodeError.
[[nodiscard]] bool is_null(const PGresult* result, int row, int column) noexcept;
[[nodiscard]] std::string read_bytes(const PGresult* result, int row, int column);
[[nodiscard]] std::optional<std::string> read_optional_bytes(const PGresult* result, int row,
                                                             int column);
[[nodiscard]] std::vector<std::string> read_bytes_list(const PGresult* result, int row, int column);
// A bytea[] whose entries may be NULL (absent).
[[nodiscard]] std::vector<std::optional<std::string>> read_optional_bytes_list(
    const PGresult* result, int row, int column);
[[nodiscard]] std::int64_t read_int64(const PGresult* result, int row, int column);
[[nodiscard]] bool read_bool(const PGresult* result, int row, int column);
// The entries of a one-dimensional array of eight-byte integers (bigint[],
// or timestamptz[] as microseconds since 2000-01-01); no entry may be NULL.
[[nodiscard]] std::vector<std::int64_t> read_int64_list(const PGresult* result, int row,
                                                        int column);

}  // namespace service::pg
