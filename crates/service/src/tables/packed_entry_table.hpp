#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "tables/packed_record.hpp"

namespace service::detail {

// Links or items (`Entry`), each one heap buffer in the compact form of
// entry_codec.hpp, under the id the buffer holds. Every entry has a number
// that stays its own until it is removed (numbers of removed entries are
// given out again), so that an index can refer to it by four bytes; and a
// position, which the index that holds the entry keeps (`kNone` when none
// does).
//
// The ids are found through an open-addressing table of (hash, number)
// slots with linear probing; a removal shifts the slots after it back, so
// that no tombstone is left. Inserting never fails once `reserve_one` has
// made room; replacing and removing never fail.
//
// Not thread safe for writers; const members only read.
template <typename Entry>
class PackedEntryTable {
 public:
  using Number = std::uint32_t;
  // No entry; also the position of an entry that no index holds.
  static constexpr Number kNone = std::numeric_limits<Number>::max();

  PackedEntryTable() = default;
  // Copies are deep and give every entry the same number and position.
  PackedEntryTable(const PackedEntryTable& other);
  PackedEntryTable& operator=(const PackedEntryTable& other);
  PackedEntryTable(PackedEntryTable&&) noexcept = default;
  PackedEntryTable& operator=(PackedEntryTable&&) noexcept = default;
  ~PackedEntryTable() = default;

  // The number of the entry with `id`; kNone when there is none.
  [[nodiscard]] Number find(std::string_view id) const;
  // The compact form of entry `number`, which must be stored.
  [[nodiscard]] const std::byte* packed(Number number) const {
    return entries_[number].packed.get();
  }
  [[nodiscard]] Number position(Number number) const { return entries_[number].position; }
  void set_position(Number number, Number position) { entries_[number].position = position; }

  // Makes room for one more entry, so that the next `insert` cannot fail.
  // Throws std::length_error when the table holds kNone - 1 entries already.
  void reserve_one();
  // Adds `packed`, whose id the table must not hold, at position kNone, after
  // `reserve_one`; returns its number.
  Number insert(PackedRecord packed) noexcept;
  // Replaces the form of entry `number` with `packed`, which has the same id.
  void replace(Number number, PackedRecord packed) noexcept;
  // Removes entry `number`, which must be stored.
  void erase(Number number) noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // Calls `visit(number)` for every stored entry that no index holds (at
  // position kNone), in number order. Costs the whole table.
  template <typename Visit>
  void for_each_unindexed(const Visit& visit) const {
    for (Number number = 0; number < entries_.size(); ++number) {
      if (entries_[number].packed && entries_[number].position == kNone) {
        visit(number);
      }
    }
  }

 private:
  struct Stored {
    PackedRecord packed{};
    // The position in an index; for a free number, the next free one.
    Number position = kNone;
  };
  struct Slot {
    std::uint32_t hash = 0;
    Number number = kNone;  // kNone: an empty slot
  };

  [[nodiscard]] std::size_t home(std::uint32_t hash) const { return hash & (slots_.size() - 1); }
  // The slot holding `id`, or the empty slot where it would go.
  [[nodiscard]] std::size_t probe(std::string_view id, std::uint32_t hash) const;

  std::vector<Stored> entries_;  // by number
  Number first_free_ = kNone;    // a list through `Stored::position`
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace service::detail
