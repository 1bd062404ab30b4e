#pragma once

// The JSON form of a recipient's history: versions, their listing and the
// provenance of a record. Times are UTC in RFC 3339 with microseconds, e.g.
// "2026-12-20T15:56:02.123456Z".

#include <string>

#include <boost/json/value.hpp>
#include <service/store/history.hpp>
#include <service/store/store_operations.hpp>

namespace recipientd::json {

/// `time` in RFC 3339, UTC, to the microsecond.
[[nodiscard]] std::string rfc3339(service::SaveTime time);

/// `{"version", "fields": {"<field>": {"source", "changed_at_version",
/// "actor", "saved_at"}}}`; `source` as `field_source_name` names it.
[[nodiscard]] boost::json::value provenance_to_json(const service::RecordProvenance& provenance);

/// `{"versions": [{"version", "saved_at", "actor", "kind",
/// "changed_fields"}], "next_page_token"}`, the token left out at the end.
[[nodiscard]] boost::json::value version_page_to_json(const service::VersionPage& page);

/// `{"version", "saved_at", "actor", "kind", "record", "conflict_notes",
/// "provenance", "inputs"}`; `inputs` is the merged views
/// (`{"github", "shopify_customer", "shopify_shipment"}`) or null.
[[nodiscard]] boost::json::value version_to_json(const service::RecipientVersion& version);

}  // namespace recipientd::json
