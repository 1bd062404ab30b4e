#pragma once

#include <string_view>

#include "service/db/repository.hpp"

namespace service::detail {

// Removes a recipient from a repository whole, for the shared store's
// erasure: not part of the repository's own contract.
struct RepositoryErasure {
  // Removes the record under `recipient_key`, its notes, its links and their
  // items (the active ones, the only ones a link reaches); true when a record
  // was removed. Throws std::bad_alloc, having removed nothing, when the
  // list of what to remove cannot be made.
  static bool erase(RecipientRepository& repository, std::string_view recipient_key);
};

}  // namespace service::detail
