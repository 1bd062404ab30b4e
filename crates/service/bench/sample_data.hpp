#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "service/service.hpp"

namespace service::bench {

// The login of the recipient whose load or write a benchmark measures.
inline constexpr const char* kRecipient = "octocat";

// How much text a sample recipient carries.
enum class TextSize {
  // Logins, ids and names of the lengths real accounts have: about 75 bytes.
  Realistic,
  // The same with a profile of a few hundred bytes and two filled lists.
  Long,
};

const char* name_of(TextSize size);

// Sample records, links and items; the same seed gives the same samples.
class Samples {
 public:
  explicit Samples(std::uint64_t seed) : random_(seed) {}

  // A GitHub login of 4 to 15 characters that is unique by `index`.
  std::string login(std::size_t index);

  // A merged record as the merge builds it: no discrepancy, no override.
  MergedRecipient record(std::string login, TextSize size);

  // A merge input for `login`; with `existing` the stored record, with
  // `two_notes` a stored Discord user name and an override that both differ
  // from the provider's, so that the merge raises both of its notes.
  MergeInput merge_input(std::string login, TextSize size, bool two_notes);

  RecipientLink link(std::string recipient_key, std::size_t index);
  LinkedItem item(std::string link_id, std::size_t index);

 private:
  // The sample of one field of a record, by the field's name.
  std::optional<std::string> sample_text(std::string_view field, bool long_texts);
  std::vector<std::string> sample_list(std::string_view field, bool long_texts);
  std::string digits(std::size_t count);
  std::string word(std::size_t min_length, std::size_t max_length);

  std::mt19937_64 random_;
};

// Bytes of text in `record`: every present text and every list entry.
std::size_t text_bytes(const MergedRecipient& record);

}  // namespace service::bench
