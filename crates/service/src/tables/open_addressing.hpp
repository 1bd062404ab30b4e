#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace service::detail {

// The rules shared by the store's open-addressing tables: linear probing in
// a power-of-two number of slots, a slot's home being its hash under the
// mask.

// At most 13 entries in 16 slots: probes stay short, and an entry costs its
// slot 1.2 to 2.5 times over.
constexpr bool too_full(std::size_t size, std::size_t slots) {
  return size * 16 > slots * 13;
}

// The slot count after `slots`.
constexpr std::size_t grown_slot_count(std::size_t slots) {
  constexpr std::size_t kInitialSlots = 16;
  return slots == 0 ? kInitialSlots : slots * 2;
}

// The capacity of a growing list after `capacity`, at most `limit`.
constexpr std::size_t grown_capacity(std::size_t capacity, std::size_t limit) {
  constexpr std::size_t kInitialCapacity = 4;
  return std::min(limit, capacity == 0 ? kInitialCapacity : capacity * 2);
}

// Moves every used slot into a table of the next size. The larger table is
// allocated before anything moves, so a failed allocation leaves every slot
// where it was. `used(slot)` tells a used slot, `hash_of(slot)` its hash.
template <typename Slot, typename Used, typename HashOf>
void grow_slots(std::vector<Slot>& slots, Used used, HashOf hash_of) {
  std::vector<Slot> grown(grown_slot_count(slots.size()));
  const std::size_t mask = grown.size() - 1;
  for (Slot& slot : slots) {
    if (used(slot)) {
      std::size_t index = hash_of(slot) & mask;
      while (used(grown[index])) {
        index = (index + 1) & mask;
      }
      grown[index] = std::move(slot);
    }
  }
  slots = std::move(grown);
}

// Empties slot `hole` without leaving a tombstone: every later slot of its
// run whose home is not between the hole and itself moves back into the hole,
// which moves on to where that slot was.
template <typename Slot, typename Used, typename HashOf>
void erase_slot(std::vector<Slot>& slots, std::size_t hole, Used used, HashOf hash_of) noexcept {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t index = (hole + 1) & mask; used(slots[index]); index = (index + 1) & mask) {
    const std::size_t home = hash_of(slots[index]) & mask;
    const bool stays =
        hole < index ? (hole < home && home <= index) : (hole < home || home <= index);
    if (!stays) {
      slots[hole] = std::move(slots[index]);
      hole = index;
    }
  }
  slots[hole] = Slot{};
}

}  // namespace service::detail
