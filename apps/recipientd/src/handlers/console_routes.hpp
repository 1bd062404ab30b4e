#pragma once

// The operator console's routes: its page and files, built into the program,
// and who the caller is, which the page asks to know which controls to show.

#include "http/message.hpp"
#include "routing/route_call.hpp"

namespace recipientd {

/// GET /: the console's page. Touches no store.
[[nodiscard]] http::Response handle_console_page(const RouteCall& call);

/// GET /console/{asset}: one of the console's files, 404 for a name it does
/// not have. Touches no store.
///
/// Every file goes out with its Content-Type, a strong ETag (304 when
/// If-None-Match names it), `Cache-Control: no-cache` (kept, but checked
/// again before each use), and a policy that lets the page load nothing but
/// this server's own files: `Content-Security-Policy` (`default-src 'self'`,
/// no inline script or style, no framing), `X-Content-Type-Options: nosniff`
/// and `Referrer-Policy: no-referrer`.
[[nodiscard]] http::Response handle_console_asset(const RouteCall& call);

/// GET /v1/whoami: the caller's key name (`actor`) and `role`; on a server
/// without keys an empty actor, the role `admin` and `keys: false`. Touches no
/// store.
[[nodiscard]] http::Response handle_whoami(const RouteCall& call);

}  // namespace recipientd
