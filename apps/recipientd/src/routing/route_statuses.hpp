#pragma once

#include <vector>

#include "routing/route_table.hpp"

namespace recipientd {

/// Every status `route` can answer, ascending and each once: its handler's
/// own, 401 and 403 unless it is open to anyone, and the server's
/// (`kServerStatuses`). `--routes` prints them; the OpenAPI check compares
/// them with the document.
[[nodiscard]] std::vector<int> route_statuses(const Route& route);

}  // namespace recipientd
