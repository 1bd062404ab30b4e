#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/key_file.hpp"
#include "access/role.hpp"

namespace recipientd {

/// Who a request's key belongs to.
struct Identity {
  std::string name;  ///< the key's name: the actor
  Role role = Role::Reader;
};

/// The keys in force, shared by every thread and replaced whole when the
/// keys file is read again: a request is checked against one set, the old
/// or the new, never a mix.
class KeyRing {
 public:
  explicit KeyRing(std::vector<KeyEntry> keys);

  /// Whose key `presented` is (the text after "Bearer "): its SHA-256 is
  /// compared with every key's digest in constant time, each comparison made
  /// whether or not an earlier one matched. Absent for an unknown key.
  [[nodiscard]] std::optional<Identity> identify(std::string_view presented) const;

  /// Puts `keys` in force in place of the current ones; safe from any thread.
  void replace(std::vector<KeyEntry> keys);

  /// How many keys are in force.
  [[nodiscard]] std::size_t size() const;

 private:
  std::atomic<std::shared_ptr<const std::vector<KeyEntry>>> keys_;
};

}  // namespace recipientd
