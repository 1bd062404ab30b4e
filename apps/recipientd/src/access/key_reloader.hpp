#pragma once

#include <string>

#include "access/key_ring.hpp"

namespace recipientd {

/// Reads the keys file at `path` again and puts its keys in force in `keys`;
/// a file that does not parse (or cannot be read) leaves the old keys in
/// force. Either way one log line says what happened (never quoting the
/// file). Called on SIGHUP (see HangupWatcher).
void reload_keys(const std::string& path, KeyRing& keys);

}  // namespace recipientd
