/*
 * Makes the random text, records, links and items that benchmarks feed to the store and the merge.
 * The methods of Samples draw from one shared generator, random_, so what a call returns depends
 * on the calls before it, and reordering calls changes the data. Records are built from digits and
 * word, and a merge input is split out of one such record. Ids of links and items come from the
 * caller's index instead, so the caller must not repeat an index within a kind.
 */
#include "sample_data.hpp"

#include <stdexcept>
#include <utility>

namespace service::bench {

const char* name_of(TextSize size) {
  return size == TextSize::Realistic ? "realistic" : "long";
}

// The result is text, so a leading zero is possible and stays.
std::string Samples::digits(std::size_t count) {
  std::string text(count, '0');
  for (char& digit : text) {
    digit = static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(random_));
  }
  return text;
}

// Both bounds are inclusive, and min_length must not exceed max_length. The length is drawn first,
// then each letter.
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
    // Cuts from the front so that the index survives and keeps logins distinct: nine letters and
    // 1234567 make 16 characters, so one letter goes.
    login.erase(0, login.size() - 15);
  }
  return login;
}

MergedRecipient Samples::record(std::string login, TextSize size) {
  MergedRecipient record{
      .github_login = std::move(login),
      .github_id = digits(8),                           // GitHub account ids: 8 to 9 digits
      .shopify_customer_id = digits(13),                // Shopify customer ids: 13 digits
      .shopify_order_id = digits(13),                   // Shopify order ids: 13 digits
      .discord_username = word(5, 12),                  // Discord names: 2 to 32, mostly short
      .profile_text_1 = word(4, 8) + " " + word(5, 9),  // a display name
      .profile_text_5 = word(5, 8),                     // a city
  };
  // The extra draws come last, so the fields above are the same for either size from the same
  // generator state. Long adds 420 to 640 bytes: 280, then 40 to 60, then ten words of 10 to 30.
  if (size == TextSize::Long) {
    record.profile_text_7 = std::string(280, 'b');  // a bio
    record.profile_text_8 = "https://example.org/" + word(20, 40);
    for (int index = 0; index < 5; ++index) {
      record.profile_list_1.push_back(word(10, 30));
      record.profile_list_2.push_back(word(10, 30));
    }
  }
  return record;
}

MergeInput Samples::merge_input(std::string login, TextSize size, bool two_notes) {
  MergedRecipient provided = record(login, size);
  // The id is dereferenced twice below, which needs a value.
  if (!provided.github_id) {
    throw std::logic_error("a sample record without a GitHub id");
  }
  // Copied before the moves below empty parts of provided.
  MergedRecipient existing = provided;
  existing.version = 3;
  // The hyphens make both names differ from the provided one, which has letters only. Without
  // two_notes the stored name equals it.
  if (two_notes) {
    // Longer than any small-string buffer, so that every note text is on
    // the heap.
    existing.discord_username = "stored-name-" + word(8, 12);
    existing.manual_overrides.discord_username = "override-name-" + word(8, 12);
  }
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

// The index decides the optional values: 0 has both, 1 neither, 2 only extra_value, 3 only
// preferred_value. An absent value draws nothing from the generator.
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

// Sums text lengths, not capacity or object size; an absent text counts as zero.
std::size_t text_bytes(const MergedRecipient& record) {
  std::size_t bytes = record.github_login.size();
  const auto add = [&bytes](const std::optional<std::string>& text) {
    bytes += text ? text->size() : 0;
  };
  const auto add_list = [&bytes](const std::vector<std::string>& list) {
    for (const std::string& text : list) {
      bytes += text.size();
    }
  };
  add(record.github_id);
  add(record.shopify_customer_id);
  add(record.shopify_order_id);
  add(record.discord_username);
  add(record.profile_text_1);
  add_list(record.missing_fields);
  add(record.discrepancy.message);
  add(record.manual_overrides.discord_username);
  add(record.profile_text_5);
  add(record.profile_text_7);
  add(record.profile_text_8);
  add_list(record.profile_list_1);
  add_list(record.profile_list_2);
  return bytes;
}

}  // namespace service::bench
