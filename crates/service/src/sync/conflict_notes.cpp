/*
 * Raises a note when a provider and the stored record both know a field's value and disagree. One
 * function appends to a caller's list, and the other wraps it for callers that want a list of
 * their own.
 */
#include "service/sync/conflict_notes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/records/conflict_note.hpp"
#include "sync/append_conflict_notes.hpp"

namespace service {

namespace detail {

void append_conflict_notes(std::vector<ConflictNote>& notes, std::string_view recipient,
                           const std::optional<std::string>& provider_value,
                           const std::optional<std::string>& stored_value, std::string_view field) {
  // A value only one side knows is no conflict, and neither are equal ones.
  if (!provider_value || !stored_value || *provider_value == *stored_value) {
    return;
  }
  std::string message;
  // The fixed text takes 6 and 26 characters, 32 together, so the message is allocated at most
  // once.
  message.reserve(field.size() + 32);
  message.append("field ").append(field).append(" differs between providers");
  // The note owns copies of what it was given, so the arguments need not outlive the call.
  notes.push_back(ConflictNote{
      .recipient = std::string(recipient),
      .field = std::string(field),
      .provider_value = provider_value,
      .stored_value = stored_value,
      .message = std::move(message),
  });
}

}  // namespace detail

std::vector<ConflictNote> build_conflict_notes(std::string_view recipient,
                                               const std::optional<std::string>& provider_value,
                                               const std::optional<std::string>& stored_value,
                                               std::string_view field) {
  // Ends up empty or with a single note.
  std::vector<ConflictNote> notes;
  detail::append_conflict_notes(notes, recipient, provider_value, stored_value, field);
  return notes;
}

}  // namespace service
