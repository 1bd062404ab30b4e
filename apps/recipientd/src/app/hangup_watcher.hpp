#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace recipientd {

/// What is read again on SIGHUP: the keys file, the TLS certificate and key.
using Reload = std::function<void()>;

/// Runs every one of `reloads`, in order, on each SIGHUP, on a thread of its
/// own; each says in the log what it did. Stops when destroyed.
class HangupWatcher {
 public:
  /// Starts watching for SIGHUP; from then on SIGHUP no longer ends the process.
  explicit HangupWatcher(std::vector<Reload> reloads);
  HangupWatcher(const HangupWatcher&) = delete;
  HangupWatcher& operator=(const HangupWatcher&) = delete;
  HangupWatcher(HangupWatcher&&) = delete;
  HangupWatcher& operator=(HangupWatcher&&) = delete;
  ~HangupWatcher();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace recipientd
