/*
 * Stores packed entries in a vector by number and finds them by id through a separate table of
 * slots holding a hash and a number. `reserve_one` makes room in both, after which `insert` takes
 * a free number or appends one. Erased numbers form a list threaded through their `position`
 * fields, so reusing one needs no further memory.
 */
#include "tables/packed_entry_table.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "service/db/store_records.hpp"
#include "tables/entry_codec.hpp"
#include "tables/open_addressing.hpp"
#include "tables/packed_record.hpp"

namespace service::detail {

namespace {

std::uint32_t hash_of(std::string_view id) {
  // The low half of the hash: a home for every slot of a table of up to 2^32
  // slots (a larger one only spreads its entries less).
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(id));
}

// What the shared table rules need to know of a slot.
constexpr auto used = [](const auto& slot) {
  // `kNone` has the same value for links and items, so one instantiation serves both.
  return slot.number != PackedEntryTable<LinkedItem>::kNone;
};
constexpr auto slot_hash = [](const auto& slot) -> std::size_t { return slot.hash; };

}  // namespace

template <typename Entry>
PackedEntryTable<Entry>::PackedEntryTable(const PackedEntryTable& other)
    : first_free_(other.first_free_), slots_(other.slots_), size_(other.size_) {
  entries_.reserve(other.entries_.size());
  for (const Stored& stored : other.entries_) {
    // Free numbers are copied too, with an empty buffer and their link in `position`; skipping
    // them would shift later numbers and break the slots and the free list.
    entries_.push_back(Stored{
        .packed = stored.packed ? clone_entry<Entry>(stored.packed.get()) : PackedRecord{},
        .position = stored.position,
    });
  }
}

template <typename Entry>
PackedEntryTable<Entry>& PackedEntryTable<Entry>::operator=(const PackedEntryTable& other) {
  if (this != &other) {
    // Copying aside first means that a failed allocation leaves this table untouched.
    PackedEntryTable copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Needs at least one slot, and an empty one to end the search for an unknown id; `reserve_one`
// sees to both before an insert.
template <typename Entry>
std::size_t PackedEntryTable<Entry>::probe(std::string_view id, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = home(hash);; index = (index + 1) & mask) {
    const Slot& slot = slots_[index];
    if (slot.number == kNone ||
        (slot.hash == hash && entry_id(entries_[slot.number].packed.get()) == id)) {
      return index;
    }
  }
}

template <typename Entry>
typename PackedEntryTable<Entry>::Number PackedEntryTable<Entry>::find(std::string_view id) const {
  if (size_ == 0) {
    return kNone;
  }
  // An empty slot's number is `kNone`, so a missing id needs no case of its own.
  return slots_[probe(id, hash_of(id))].number;
}

template <typename Entry>
void PackedEntryTable<Entry>::reserve_one() {
  // A free number already has its place in the vector, so only appending needs capacity.
  if (first_free_ == kNone && entries_.size() == entries_.capacity()) {
    // The highest number given out is `kNone` - 2, which keeps `kNone` free to mean no entry.
    if (entries_.size() >= kNone - 1) {
      throw std::length_error("the store holds as many links or items as it can number");
    }
    entries_.reserve(grown_capacity(entries_.capacity(), kNone - 1));
  }
  if (too_full(size_ + 1, slots_.size())) {
    grow_slots(slots_, used, slot_hash);
  }
}

template <typename Entry>
typename PackedEntryTable<Entry>::Number PackedEntryTable<Entry>::insert(
    PackedRecord packed) noexcept {
  // Hashed before the move below leaves `packed` without its buffer.
  const std::uint32_t hash = hash_of(entry_id(packed.get()));
  Number number = first_free_;
  if (number == kNone) {
    number = static_cast<Number>(entries_.size());
    entries_.emplace_back();  // within the capacity `reserve_one` made
  } else {
    // Takes the next free number out of `position` before the new entry overwrites it.
    first_free_ = entries_[number].position;
  }
  entries_[number] = Stored{.packed = std::move(packed), .position = kNone};
  slots_[probe(entry_id(entries_[number].packed.get()), hash)] =
      Slot{.hash = hash, .number = number};
  ++size_;
  return number;
}

// The slot keeps its hash and number, which still fit because the id is unchanged.
template <typename Entry>
void PackedEntryTable<Entry>::replace(Number number, PackedRecord packed) noexcept {
  entries_[number].packed = std::move(packed);
}

template <typename Entry>
void PackedEntryTable<Entry>::erase(Number number) noexcept {
  Stored& stored = entries_[number];
  const std::string_view id = entry_id(stored.packed.get());
  // The buffer must outlive this call, since `id` points into it and the probe compares it with
  // the stored form.
  erase_slot(slots_, probe(id, hash_of(id)), used, slot_hash);
  stored.packed.reset();
  // Erasing 2 and then 5 makes 5 the first free number, with 2 in its `position`; the next inserts
  // get 5, then 2.
  stored.position = first_free_;
  first_free_ = number;
  --size_;
}

template class PackedEntryTable<RecipientLink>;
template class PackedEntryTable<LinkedItem>;

}  // namespace service::detail
