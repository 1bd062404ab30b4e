#pragma once

// The routes of links and items.

#include "http/message.hpp"
#include "routing/route_call.hpp"

namespace recipientd {

/// PUT /v1/links/{link_id}: keeps the body's link, whose id must be the path's.
[[nodiscard]] http::Response handle_put_link(const RouteCall& call);
/// DELETE /v1/links/{link_id}: 204, or 404 when there was none.
[[nodiscard]] http::Response handle_delete_link(const RouteCall& call);
/// PUT /v1/items/{item_id}: keeps the body's item, whose id must be the path's.
[[nodiscard]] http::Response handle_put_item(const RouteCall& call);
/// DELETE /v1/items/{item_id}: 204, or 404 when there was none.
[[nodiscard]] http::Response handle_delete_item(const RouteCall& call);

}  // namespace recipientd
