#pragma once

#include "service/records/merge_input.hpp"
#include "service/records/merge_result.hpp"

namespace service {

/// The warning text of a merged record whose discrepancy was detected. A
/// character array, so that it initialises string members directly.
// NOLINTNEXTLINE(*-avoid-c-arrays)
inline constexpr char kDiscrepancyMessage[] =
    "Recipient data differs across providers or is incomplete";

/// Merges the three provider views and the stored record into one record.
///
/// Identity, Discord user name and profile data come from `github`; the
/// customer id and missing fields from `shopify_customer`; the order id from
/// `shopify_shipment`. Of `existing` only its manual overrides, its Discord
/// user name (compared with the provider's) and its version count. A manual
/// override always wins. The notes are, in order: at most one "field
/// discord_username differs between providers" and at most one "manual
/// override preserved". The discrepancy is detected when the first kind of
/// note was raised or the missing-field list is not empty.
///
/// Consumes `input`: the texts and lists the result takes are moved, not
/// copied. Never fails.
[[nodiscard]] MergeResult merge_recipient(MergeInput input);

}  // namespace service
