/*
 * Keeps packed records in an open-addressing array with linear probing, keyed by the text inside
 * each buffer. Lookup, insertion and removal all go through `probe`, which starts at the hash's
 * home slot and walks on, wrapping at the end, until it meets the key or an empty slot. That walk
 * has no other exit, so the array must have a power-of-two size and at least one empty slot;
 * `insert` therefore checks for growth before it probes.
 */
#include "tables/packed_record_table.hpp"

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "tables/open_addressing.hpp"
#include "tables/record_codec.hpp"

namespace service::detail {

namespace {

std::size_t hash_of(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

}  // namespace

PackedRecordTable::PackedRecordTable(const PackedRecordTable& other)
    : slots_(other.slots_.size()), size_(other.size_) {
  // The copy has as many slots as the source, so each record keeps its index and no key is hashed
  // again.
  for (std::size_t index = 0; index < slots_.size(); ++index) {
    const Slot& source = other.slots_[index];
    if (source.packed) {
      slots_[index] = Slot{.hash = source.hash, .packed = clone_packed_record(source.packed.get())};
    }
  }
}

PackedRecordTable& PackedRecordTable::operator=(const PackedRecordTable& other) {
  if (this != &other) {
    // The deep copy is built first: if it throws, this table still holds its old contents.
    PackedRecordTable copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::size_t PackedRecordTable::probe(std::string_view key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
    const Slot& slot = slots_[index];
    // The hash is compared first, so a buffer is read only when the full hashes match.
    if (!slot.packed || (slot.hash == hash && packed_key(slot.packed.get()) == key)) {
      return index;
    }
  }
}

const std::byte* PackedRecordTable::find(std::string_view key) const {
  if (size_ == 0) {
    return nullptr;
  }
  return slots_[probe(key, hash_of(key))].packed.get();
}

PackedRecordTable::Packed* PackedRecordTable::find(std::string_view key) {
  if (size_ == 0) {
    return nullptr;
  }
  Slot& slot = slots_[probe(key, hash_of(key))];
  return slot.packed ? &slot.packed : nullptr;
}

void PackedRecordTable::insert(Packed packed) {
  if (too_full(size_ + 1, slots_.size())) {
    grow();
  }
  const std::size_t hash = hash_of(packed_key(packed.get()));
  // Probed only after `grow`, which may move the slots and change the mask.
  Slot& slot = slots_[probe(packed_key(packed.get()), hash)];
  slot = Slot{.hash = hash, .packed = std::move(packed)};
  ++size_;
}

bool PackedRecordTable::erase(std::string_view key) noexcept {
  if (size_ == 0) {
    return false;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = probe(key, hash_of(key));
  if (!slots_[hole].packed) {
    return false;
  }
  slots_[hole] = Slot{};
  --size_;
  // Each later record of the run moves into the hole when the hole lies
  // between its home slot and where it sits, so that every probe still
  // reaches it.
  for (std::size_t index = (hole + 1) & mask; slots_[index].packed; index = (index + 1) & mask) {
    const std::size_t home = slots_[index].hash & mask;
    const std::size_t from_home = (index - home) & mask;
    const std::size_t hole_from_home = (hole - home) & mask;
    // With 8 slots and the hole at 3, a record at 5 with home 2 moves (1 < 3), while one at 4 with
    // home 4 stays (7 < 0 is false).
    if (hole_from_home < from_home) {
      slots_[hole] = std::move(slots_[index]);
      slots_[index] = Slot{};
      hole = index;
    }
  }
  return true;
}

void PackedRecordTable::grow() {
  grow_slots(
      slots_, [](const Slot& slot) { return slot.packed != nullptr; },
      [](const Slot& slot) { return slot.hash; });
}

}  // namespace service::detail
