/*
 * Produces sample recipients, merge inputs, links and items for the benchmarks, and counts the
 * text a record carries. The random texts come from the one engine in Samples, and each draw
 * advances it, so a sample depends on the seed and on the calls made before it. record() visits
 * the fields of a merged record and picks a generator by type and then by field name;
 * merge_input() builds on that record and splits it into provider data and a stored version.
 * text_bytes() walks the same field description in the other direction, adding up lengths.
 */
#include "sample_data.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service::bench {

const char* name_of(TextSize size) {
  return size == TextSize::Realistic ? "realistic" : "long";
}

// Leading zeros are possible, so the result is an id-like text and not a number of a given size.
std::string Samples::digits(std::size_t count) {
  std::string text(count, '0');
  for (char& digit : text) {
    // Draws an int and narrows it, since char is not a type that uniform_int_distribution accepts.
    digit = static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(random_));
  }
  return text;
}

// Both bounds are inclusive, and `min_length` must not exceed `max_length`. The length is drawn
// before the letters.
std::string Samples::word(std::size_t min_length, std::size_t max_length) {
  std::string text(std::uniform_int_distribution<std::size_t>(min_length, max_length)(random_),
                   'a');
  for (char& letter : text) {
    letter = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(random_));
  }
  return text;
}

std::string Samples::login(std::size_t index) {
  // Most logins are short words, often with digits after them.
  std::string login = word(3, 9);
  login.append(std::to_string(index));
  if (login.size() > 15) {
    // Cuts from the front so that the index at the end, which makes the login unique, survives.
    // Nine letters with index 1234567 make 16 characters, and one letter goes.
    login.erase(0, login.size() - 15);
  }
  return login;
}

// Every field of the record by its name, in declaration order: a field
// without a sample here stops the run rather than stay empty unnoticed.
MergedRecipient Samples::record(std::string login, TextSize size) {
  const bool long_texts = size == TextSize::Long;
  MergedRecipient record{.github_login = std::move(login)};
  // The member's type selects the branch at compile time, so each assignment is compiled just for
  // fields it fits; the name is then checked at run time.
  for_each_field(record, [&]<typename Member>(std::string_view name, Member& member) {
    if constexpr (std::same_as<Member, std::optional<std::string>>) {
      member = sample_text(name, long_texts);
    } else if constexpr (std::same_as<Member, std::vector<std::string>>) {
      member = sample_list(name, long_texts);
    } else if (name != "github_login" && name != "discrepancy" && name != "manual_overrides" &&
               name != "version") {
      // The four names in the condition are let through because the login is already set and the
      // other three keep their default values.
      throw std::logic_error("no sample value for the field " + std::string(name));
    }
  });
  return record;
}

std::optional<std::string> Samples::sample_text(std::string_view field, bool long_texts) {
  if (field == "github_id") {
    return digits(8);  // GitHub account ids: 8 to 9 digits
  }
  if (field == "shopify_customer_id" || field == "shopify_order_id") {
    return digits(13);  // Shopify customer and order ids: 13 digits
  }
  if (field == "discord_username") {
    return word(5, 12);  // Discord names: 2 to 32, mostly short
  }
  if (field == "profile_text_1") {
    // Drawn in a statement of its own because the operands of + have no fixed order of evaluation;
    // two draws in one expression could swap between compilers.
    std::string first = word(4, 8);
    return first + " " + word(5, 9);  // a display name
  }
  if (field == "profile_text_5") {
    return word(5, 8);  // a city
  }
  if (field == "profile_text_7") {
    return long_texts ? std::optional<std::string>(std::string(280, 'b')) : std::nullopt;  // a bio
  }
  if (field == "profile_text_8") {
    // The fixed part has 20 characters, so the whole text has 40 to 60. The short size draws
    // nothing here, which leaves the engine in a different state than the long size does.
    return long_texts ? std::optional<std::string>("https://example.org/" + word(20, 40))
                      : std::nullopt;
  }
  throw std::logic_error("no sample text for the field " + std::string(field));
}

std::vector<std::string> Samples::sample_list(std::string_view field, bool long_texts) {
  if (field == "missing_fields") {
    return {};
  }
  if (field == "profile_list_1" || field == "profile_list_2") {
    std::vector<std::string> list;
    if (long_texts) {
      // Five entries of 10 to 30 letters give 50 to 150 bytes of text per list.
      for (int index = 0; index < 5; ++index) {
        list.push_back(word(10, 30));
      }
    }
    return list;
  }
  throw std::logic_error("no sample list for the field " + std::string(field));
}

MergeInput Samples::merge_input(std::string login, TextSize size, bool two_notes) {
  // Passes a copy of `login`, which is still needed for the provider identity below.
  MergedRecipient provided = record(login, size);
  // Guards the two dereferences of the id further down, which would be undefined on an empty
  // optional.
  if (!provided.github_id) {
    throw std::logic_error("a sample record without a GitHub id");
  }
  // Copied before the moves below empty `provided`, so the stored record keeps the full set of
  // texts.
  MergedRecipient existing = provided;
  existing.version = 3;
  if (two_notes) {
    // Longer than any small-string buffer, so that every note text is on
    // the heap.
    existing.discord_username = "stored-name-" + word(8, 12);
    // Provider names consist of letters alone, so the hyphens guarantee that this name and the
    // stored one above differ from it; their prefixes make them differ from each other.
    existing.manual_overrides.discord_username = "override-name-" + word(8, 12);
  }
  // Braced initializers are evaluated in order, and this relies on it. By the time the customer is
  // built, `login` and the id in `provided` have been moved away, so it takes the login from
  // `provided` and the id from `existing`. `existing` itself is moved last.
  return MergeInput{
      .github =
          GithubIdentity{
              .github_id = std::move(*provided.github_id),
              .discord_username = std::move(provided.discord_username),
              .profile_text_1 = std::move(provided.profile_text_1),
              .github_login = std::move(login),
              .profile_text_5 = std::move(provided.profile_text_5),
              .profile_text_7 = std::move(provided.profile_text_7),
              .profile_text_8 = std::move(provided.profile_text_8),
              .profile_list_1 = std::move(provided.profile_list_1),
              .profile_list_2 = std::move(provided.profile_list_2),
          },
      .shopify_customer =
          ShopifyCustomer{
              .github_login = provided.github_login,
              .github_id = *existing.github_id,
              .shopify_customer_id = std::move(provided.shopify_customer_id),
          },
      .shopify_shipment =
          ShopifyShipment{
              .order_id = std::move(provided.shopify_order_id),
              .fulfillment_status = "FULFILLED",
              .tracking_status = "IN_TRANSIT",
          },
      .existing = std::move(existing),
  };
}

// The remainders mix the optional fields: index 0 has both, 1 has neither, 2 has just the extra
// value and 3 just the preferred one, with the pattern repeating after six links.
RecipientLink Samples::link(std::string recipient_key, std::size_t index) {
  return RecipientLink{
      .link_id = "lnk_" + std::to_string(index),
      .recipient_key = std::move(recipient_key),
      .labels = {"shopify", "customer"},
      .preferred_value = index % 3 == 0 ? std::optional<std::string>(word(6, 12)) : std::nullopt,
      .extra_value = index % 2 == 0 ? std::optional<std::string>(digits(13)) : std::nullopt,
      .stamp = static_cast<std::int64_t>(index),
  };
}

LinkedItem Samples::item(std::string link_id, std::size_t index) {
  return LinkedItem{
      .item_id = "itm_" + std::to_string(index),
      .link_id = std::move(link_id),
      .label = "Order #" + digits(6),
      .detail = word(8, 24),
      .stamp = static_cast<std::int64_t>(index),
      .active = true,
  };
}

namespace {

// One overload per kind of member; the field walk in the template below picks among them by type.
void add_text_bytes(std::size_t& bytes, const std::string& text) {
  bytes += text.size();
}
void add_text_bytes(std::size_t& bytes, const std::optional<std::string>& text) {
  bytes += text ? text->size() : 0;
}
void add_text_bytes(std::size_t& bytes, const std::vector<std::string>& list) {
  for (const std::string& text : list) {
    bytes += text.size();
  }
}
// Flags and numbers hold no text, but the walk calls an overload for them too, so these two exist
// to accept them and add nothing.
void add_text_bytes(std::size_t& /*bytes*/, bool /*flag*/) {}
void add_text_bytes(std::size_t& /*bytes*/, std::int64_t /*number*/) {}
// Handles nested records such as the discrepancy and the overrides by recursion: their members go
// through the same overloads and add to the same total.
template <DescribedRecord Record>
void add_text_bytes(std::size_t& bytes, const Record& record) {
  for_each_field(record,
                 [&bytes](std::string_view, const auto& member) { add_text_bytes(bytes, member); });
}

}  // namespace

// Counts the login as well, but not the version, the flag or the space the strings themselves take
// up.
std::size_t text_bytes(const MergedRecipient& record) {
  std::size_t bytes = 0;
  add_text_bytes(bytes, record);
  return bytes;
}

}  // namespace service::bench
