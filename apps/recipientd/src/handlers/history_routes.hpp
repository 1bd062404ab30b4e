#pragma once

// The routes of a recipient's history: the provenance of its current
// version, its versions, a revert to one of them, and its erasure.

#include "http/message.hpp"
#include "routing/route_call.hpp"

namespace recipientd {

/// The page size of a version listing that names none.
inline constexpr std::size_t kDefaultVersionPageSize = 20;

/// GET /v1/recipients/{login}/provenance: each field's source, the version
/// at which it last changed, and that version's actor and time; the current
/// version as ETag.
[[nodiscard]] http::Response handle_provenance(const RouteCall& call);

/// GET /v1/recipients/{login}/versions?page_size=N&page_token=T: the kept
/// versions newest first, `page_size` from 1 to 1000 (default 20); 400 for a
/// malformed size or token.
[[nodiscard]] http::Response handle_versions(const RouteCall& call);

/// GET /v1/recipients/{login}/versions/{version}: one kept version whole;
/// 404 for a version never stored or fallen away, 400 for a number that is
/// not one.
[[nodiscard]] http::Response handle_version(const RouteCall& call);

/// POST /v1/recipients/{login}/revert with `{"to_version": n}`: saves that
/// version again as a new one, quoting If-Match (428 without it, 412 when it
/// is stale); answers as a merge does.
[[nodiscard]] http::Response handle_revert(const RouteCall& call);

/// DELETE /v1/recipients/{login}: erases the recipient whole, quoting
/// If-Match (428 without it, 412 when it is stale, and nothing is removed);
/// 204.
[[nodiscard]] http::Response handle_erase(const RouteCall& call);

}  // namespace recipientd
