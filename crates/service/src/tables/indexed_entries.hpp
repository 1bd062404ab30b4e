#pragma once

#include <span>
#include <string_view>

#include "tables/owner_index.hpp"
#include "tables/packed_entry_table.hpp"

namespace service::detail {

// The store's links or items (`Entry`): each under its id, the ones that are
// indexed also under their owner's key (every link under its
// `recipient_key`, every active item under its `link_id`). Every writer costs
// O(1) expected, whatever one owner holds, and one that throws leaves
// everything as it was.
//
// Not thread safe for writers; const members only read.
template <typename Entry>
class IndexedEntries {
 public:
  using Table = PackedEntryTable<Entry>;
  using Number = typename Table::Number;

  // Keeps `entry` under `id` (replacing what was there), indexed under
  // `owner` when `indexed`. `id` and `owner` are the entry's own.
  void put(const Entry& entry, std::string_view id, std::string_view owner, bool indexed);
  // Removes the entry with `id`; true when there was one.
  bool remove(std::string_view id) noexcept;

  // The numbers of the indexed entries of `owner`, in no particular order.
  [[nodiscard]] std::span<const Number> of_owner(std::string_view owner) const {
    return by_owner_.find(owner, table_);
  }
  [[nodiscard]] const Table& table() const noexcept { return table_; }

 private:
  Table table_;
  OwnerIndex<Entry> by_owner_;
};

}  // namespace service::detail
