/*
 * Holds the keys as an immutable vector behind an atomic shared pointer: a lookup loads the
 * pointer once and scans that vector, while a replacement builds a new vector and swaps the
 * pointer.
 */
#include "access/key_ring.hpp"

#include <utility>

#include "access/sha256.hpp"

namespace recipientd {

KeyRing::KeyRing(std::vector<KeyEntry> keys)
    : keys_(std::make_shared<const std::vector<KeyEntry>>(std::move(keys))) {}

std::optional<Identity> KeyRing::identify(std::string_view presented) const {
  // Keeps this vector alive until the return, since `found` points into it and replace() may drop
  // the ring's own reference meanwhile.
  const std::shared_ptr<const std::vector<KeyEntry>> keys = keys_.load();
  const Digest digest = sha256(presented);
  const KeyEntry* found = nullptr;
  for (const KeyEntry& key : *keys) {
    // No early exit: the time taken does not tell which key, if any, matched.
    const bool same = same_digest(digest, key.digest);
    found = same ? &key : found;
  }
  if (found == nullptr) {
    return std::nullopt;
  }
  return Identity{.name = found->name, .role = found->role};
}

void KeyRing::replace(std::vector<KeyEntry> keys) {
  keys_.store(std::make_shared<const std::vector<KeyEntry>>(std::move(keys)));
}

std::size_t KeyRing::size() const {
  return keys_.load()->size();
}

}  // namespace recipientd
