/*
 * Keeps the entry table and the owner index in step as entries are put and removed. A put first
 * packs the entry and reserves room in both, then changes them through calls that cannot throw.
 * The index reads owner keys from the table's buffers, so an entry leaves its group before its
 * buffer is replaced or erased.
 */
#include "tables/indexed_entries.hpp"

#include <string_view>
#include <utility>

#include "service/db/store_records.hpp"
#include "tables/entry_codec.hpp"
#include "tables/owner_index.hpp"
#include "tables/packed_record.hpp"

namespace service::detail {

template <typename Entry>
void IndexedEntries<Entry>::put(const Entry& entry, std::string_view id, std::string_view owner,
                                bool indexed) {
  using Reservation = typename OwnerIndex<Entry>::Reservation;
  // Everything that can fail comes before the first change.
  PackedRecord packed = pack_entry(entry);
  const Number number = table_.find(id);
  if (number == Table::kNone) {
    table_.reserve_one();
    Reservation room = indexed ? by_owner_.reserve(owner, table_) : Reservation{};
    const Number added = table_.insert(std::move(packed));
    if (indexed) {
      by_owner_.add(owner, added, table_, std::move(room));
    }
    return;
  }
  const bool was_indexed = table_.position(number) != Table::kNone;
  const std::string_view old_owner = entry_owner(table_.packed(number));
  // The groups stay as they are. An entry that is unindexed before and after may still change
  // owner, since no group reads its form.
  if (was_indexed == indexed && (!indexed || old_owner == owner)) {
    table_.replace(number, std::move(packed));
    return;
  }
  // This room outlasts the removal below: slots that shift take their member lists, capacity
  // included, with them.
  Reservation room = indexed ? by_owner_.reserve(owner, table_) : Reservation{};
  // Out of its old group while its form still names the old owner.
  if (was_indexed) {
    by_owner_.remove(old_owner, number, table_);
  }
  // Releases the buffer `old_owner` points into, so that view ends here.
  table_.replace(number, std::move(packed));
  if (indexed) {
    by_owner_.add(owner, number, table_, std::move(room));
  }
}

template <typename Entry>
bool IndexedEntries<Entry>::remove(std::string_view id) noexcept {
  const Number number = table_.find(id);
  if (number == Table::kNone) {
    return false;
  }
  if (table_.position(number) != Table::kNone) {
    by_owner_.remove(entry_owner(table_.packed(number)), number, table_);
  }
  table_.erase(number);
  return true;
}

template class IndexedEntries<RecipientLink>;
template class IndexedEntries<LinkedItem>;

}  // namespace service::detail
