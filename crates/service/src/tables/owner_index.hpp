#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "tables/packed_entry_table.hpp"

namespace service::detail {

// A secondary index of a `PackedEntryTable`: the numbers of the entries that
// belong to one owner (a recipient's links, a link's active items), under
// the owner's key. The key is not copied: it is read from the form of the
// group's first entry. Each entry's position in its group is kept in the
// table, so that adding and removing an entry cost O(1) expected whatever
// the group holds (a removed entry's place is taken by the group's last).
//
// An entry in a group must keep its owner key in its form for as long as it
// is in the group: move it out before its form changes owner.
//
// Not thread safe for writers; const members only read.
template <typename Entry>
class OwnerIndex {
 public:
  using Table = PackedEntryTable<Entry>;
  using Number = typename Table::Number;

  // What `add` needs beyond room the index already has: a group's first
  // storage, when the owner has none yet.
  struct Reservation {
    std::vector<Number> fresh_group;
  };

  // The numbers of the entries of `owner`, in no particular order; empty when
  // it has none.
  [[nodiscard]] std::span<const Number> find(std::string_view owner, const Table& table) const;

  // Makes room for one more entry of `owner`, so that `add` cannot fail. The
  // index does not change in a way anyone can see.
  [[nodiscard]] Reservation reserve(std::string_view owner, const Table& table);
  // Adds `number`, whose form's owner is `owner`, with room that `reserve`
  // made for `owner`; sets its position in the table.
  void add(std::string_view owner, Number number, Table& table, Reservation reservation) noexcept;
  // Removes `number` from the group of `owner`; sets its position in the
  // table to kNone.
  void remove(std::string_view owner, Number number, Table& table) noexcept;

 private:
  struct Slot {
    std::size_t hash = 0;
    std::vector<Number> members{};  // empty: an empty slot
  };

  [[nodiscard]] std::size_t home(std::size_t hash) const { return hash & (slots_.size() - 1); }
  // The slot holding `owner`'s group, or the empty slot where it would go.
  [[nodiscard]] std::size_t probe(std::string_view owner, std::size_t hash,
                                  const Table& table) const;

  std::vector<Slot> slots_;
  std::size_t size_ = 0;  // groups
};

}  // namespace service::detail
