/*
 * Runs the reloads on a private thread whose io_context waits for SIGHUP. Destruction stops that
 * context, then joins the thread, so a round already running finishes first.
 */
#include "app/hangup_watcher.hpp"

#include <csignal>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

namespace recipientd {

struct HangupWatcher::Impl {
  explicit Impl(std::vector<Reload> every) : reloads(std::move(every)), hangups(context, SIGHUP) {}

  void wait() {
    hangups.async_wait([this](const boost::system::error_code& error, int /*signal*/) {
      if (error) {
        return;  // stopped
      }
      for (const Reload& reload : reloads) {
        reload();
      }
      // One async_wait serves one signal; without this the context would run out of work and the
      // thread would end.
      wait();
    });
  }

  std::vector<Reload> reloads;
  boost::asio::io_context context;
  boost::asio::signal_set hangups;
  std::thread thread;
};

HangupWatcher::HangupWatcher(std::vector<Reload> reloads)
    : impl_(std::make_unique<Impl>(std::move(reloads))) {
  // Must come before the thread starts, as run() returns at once when nothing is pending.
  impl_->wait();
  impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

HangupWatcher::~HangupWatcher() {
  impl_->context.stop();
  impl_->thread.join();
}

}  // namespace recipientd
