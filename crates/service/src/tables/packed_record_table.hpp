#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tables/packed_record.hpp"

namespace service::detail {

/// The store's records, each one heap buffer in compact form that holds its
/// own key (its format is record_codec.hpp's). An open-addressing
/// table of (hash, buffer) slots: a lookup reads one slot line and the
/// buffer, nothing else. Records are added, replaced and removed; a removal
/// shifts the records that probed past it back, so no slot is ever a tombstone.
///
/// Not thread safe for writers; const members only read.
class PackedRecordTable {
 public:
  using Packed = PackedRecord;

  PackedRecordTable() = default;
  /// Copies are deep.
  PackedRecordTable(const PackedRecordTable& other);
  PackedRecordTable& operator=(const PackedRecordTable& other);
  PackedRecordTable(PackedRecordTable&&) noexcept = default;
  PackedRecordTable& operator=(PackedRecordTable&&) noexcept = default;
  ~PackedRecordTable() = default;

  /// The record stored under `key`; null when there is none.
  [[nodiscard]] const std::byte* find(std::string_view key) const;
  /// The slot's buffer of the record under `key`, to be replaced by one with
  /// the same key; null when there is none.
  [[nodiscard]] Packed* find(std::string_view key);
  /// Adds `packed`, whose key the table must not hold yet.
  void insert(Packed packed);
  /// Removes the record under `key`; true when there was one.
  bool erase(std::string_view key) noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    Packed packed{};
  };

  /// The slot holding `key`, or the empty slot where it would go.
  [[nodiscard]] std::size_t probe(std::string_view key, std::size_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace service::detail
