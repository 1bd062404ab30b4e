#pragma once

#include <memory>
#include <string>

#include "access/key_ring.hpp"

namespace recipientd {

/// Reads the keys file again on each SIGHUP, on a thread of its own, and puts
/// the new keys in force; a file that does not parse (or cannot be read)
/// leaves the old keys in force. Either way one log line says what happened
/// (never quoting the file). Stops when destroyed.
class KeyReloader {
 public:
  /// Starts watching for SIGHUP; from then on SIGHUP no longer ends the process.
  KeyReloader(std::string path, KeyRing& keys);
  KeyReloader(const KeyReloader&) = delete;
  KeyReloader& operator=(const KeyReloader&) = delete;
  KeyReloader(KeyReloader&&) = delete;
  KeyReloader& operator=(KeyReloader&&) = delete;
  ~KeyReloader();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace recipientd
