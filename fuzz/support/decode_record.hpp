/*
 * Builds a merged record by drawing its fields from the fuzzer's bytes in a fixed order, so equal
 * bytes and versions give equal records.
 */
#pragma once

#include <cstdint>

#include "service/records/merged_recipient.hpp"
#include "support/byte_reader.hpp"
#include "support/pools.hpp"

namespace service::fuzzing {

// Decodes a merged record, every field of it, from `reader`; the record
// carries `version`.
inline MergedRecipient decode_merged_recipient(ByteReader& reader, std::int64_t version) {
  MergedRecipient record;
  // The order of these reads decides which bytes reach which field; moving one changes what a kept
  // input decodes to.
  record.github_login = reader.text(kKeys);
  record.github_id = reader.optional_text(kTexts);
  record.shopify_customer_id = reader.optional_text(kTexts);
  record.shopify_order_id = reader.optional_text(kTexts);
  record.discord_username = reader.optional_text(kTexts);
  record.profile_text_1 = reader.optional_text(kTexts);
  record.missing_fields = reader.list(kTexts, 3);
  // Flag and message are drawn independently, so a stored record may hold a message with no
  // discrepancy detected, or the reverse.
  record.discrepancy.detected = reader.flag();
  record.discrepancy.message = reader.optional_text(kTexts);
  record.manual_overrides.discord_username = reader.optional_text(kTexts);
  record.version = version;
  record.profile_text_5 = reader.optional_text(kTexts);
  record.profile_text_7 = reader.optional_text(kTexts);
  record.profile_text_8 = reader.optional_text(kTexts);
  record.profile_list_1 = reader.list(kTexts, 2);
  record.profile_list_2 = reader.list(kTexts, 2);
  return record;
}

}  // namespace service::fuzzing
