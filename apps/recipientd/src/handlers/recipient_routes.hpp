#pragma once

// The routes of a recipient: merges, snapshots, conflict notes and manual
// overrides.

#include "http/message.hpp"
#include "routing/route_call.hpp"

namespace recipientd {

/// POST /v1/merges: merges the body's provider views with the stored record
/// and saves the record with its notes; answers the version, the notes and
/// the snapshot.
[[nodiscard]] http::Response handle_merge(const RouteCall& call);

/// GET /v1/recipients/{login}: the snapshot, its version as ETag.
[[nodiscard]] http::Response handle_snapshot(const RouteCall& call);

/// GET /v1/recipients/{login}/conflict-notes: the notes of the latest merge.
[[nodiscard]] http::Response handle_conflict_notes(const RouteCall& call);

/// PUT /v1/recipients/{login}/manual-overrides: replaces the overrides,
/// quoting the version of If-Match (428 without it, 412 when it is stale).
[[nodiscard]] http::Response handle_manual_overrides(const RouteCall& call);

}  // namespace recipientd
