/*
 * Groups entry numbers by owner in an open-addressing table whose slots hold a hash and a member
 * list, but no key. A lookup compares the hash, then the owner read from the first member's
 * buffer, so every call needs the entry table the numbers came from. `reserve` does the
 * allocating, which lets `add` and `remove` be noexcept.
 */
#include "tables/owner_index.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "service/db/store_records.hpp"
#include "tables/entry_codec.hpp"
#include "tables/open_addressing.hpp"

namespace service::detail {

namespace {

std::size_t hash_of(std::string_view owner) {
  return std::hash<std::string_view>{}(owner);
}

// What the shared table rules need to know of a slot.
constexpr auto used = [](const auto& slot) { return !slot.members.empty(); };
constexpr auto slot_hash = [](const auto& slot) -> std::size_t { return slot.hash; };

}  // namespace

// Needs a non-empty `slots_`, as the mask would otherwise wrap. The loop ends because `too_full`
// keeps some slots empty; comparing hashes first avoids reading most forms of other owners.
template <typename Entry>
std::size_t OwnerIndex<Entry>::probe(std::string_view owner, std::size_t hash,
                                     const Table& table) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = home(hash);; index = (index + 1) & mask) {
    const Slot& slot = slots_[index];
    if (slot.members.empty() ||
        (slot.hash == hash && entry_owner(table.packed(slot.members.front())) == owner)) {
      return index;
    }
  }
}

template <typename Entry>
std::span<const typename OwnerIndex<Entry>::Number> OwnerIndex<Entry>::find(
    std::string_view owner, const Table& table) const {
  // Before the first reservation there are no slots to probe.
  if (size_ == 0) {
    return {};
  }
  return slots_[probe(owner, hash_of(owner), table)].members;
}

template <typename Entry>
typename OwnerIndex<Entry>::Reservation OwnerIndex<Entry>::reserve(std::string_view owner,
                                                                   const Table& table) {
  const std::size_t hash = hash_of(owner);
  if (size_ != 0) {
    std::vector<Number>& members = slots_[probe(owner, hash, table)].members;
    if (!members.empty()) {
      // Doubling, from 4 to 8 to 16, keeps the cost of adding constant on average.
      if (members.size() == members.capacity()) {
        members.reserve(grown_capacity(members.capacity(), Table::kNone));
      }
      return {};
    }
  }
  // With 16 slots, a 14th group gives 14 * 16 = 224 > 16 * 13 = 208 and doubles the table. With no
  // slots, even the first group is too many.
  if (too_full(size_ + 1, slots_.size())) {
    grow_slots(slots_, used, slot_hash);
  }
  Reservation reservation;
  reservation.fresh_group.reserve(grown_capacity(0, Table::kNone));
  return reservation;
}

template <typename Entry>
void OwnerIndex<Entry>::add(std::string_view owner, Number number, Table& table,
                            Reservation reservation) noexcept {
  const std::size_t hash = hash_of(owner);
  Slot& slot = slots_[probe(owner, hash, table)];
  if (slot.members.empty()) {
    slot.hash = hash;
    slot.members = std::move(reservation.fresh_group);
    ++size_;
  }
  // The size before the push is the index the new member gets.
  table.set_position(number, static_cast<Number>(slot.members.size()));
  slot.members.push_back(number);  // within the capacity `reserve` made
}

template <typename Entry>
void OwnerIndex<Entry>::remove(std::string_view owner, Number number, Table& table) noexcept {
  const std::size_t slot = probe(owner, hash_of(owner), table);
  std::vector<Number>& members = slots_[slot].members;
  const Number position = table.position(number);
  const Number last = members.back();
  // Removing 4 from [4, 7, 9] gives [9, 7], with 9 now at position 0.
  members[position] = last;
  table.set_position(last, position);
  members.pop_back();
  // Comes after the update of `last`, which is `number` itself when the last member is removed;
  // the other order would leave it marked as indexed.
  table.set_position(number, Table::kNone);
  // An empty list already reads as an unused slot, so the run must be closed up at once or probes
  // would stop short of later groups.
  if (members.empty()) {
    erase_slot(slots_, slot, used, slot_hash);
    --size_;
  }
}

template class OwnerIndex<RecipientLink>;
template class OwnerIndex<LinkedItem>;

}  // namespace service::detail
