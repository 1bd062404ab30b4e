#include "access/key_reloader.hpp"

#include <csignal>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "observe/log.hpp"

namespace recipientd {

struct KeyReloader::Impl {
  Impl(std::string path_of_keys, KeyRing& ring)
      : path(std::move(path_of_keys)), keys(&ring), hangups(context, SIGHUP) {}

  void wait() {
    hangups.async_wait([this](const boost::system::error_code& error, int /*signal*/) {
      if (error) {
        return;  // stopped
      }
      reload();
      wait();
    });
  }

  void reload() {
    auto read = read_keys(path);
    if (!read) {
      write_log_line("keys not reloaded, the " + std::to_string(keys->size()) +
                         " keys in force stay: " + read.error().message,
                     LogLevel::Error);
      return;
    }
    const std::size_t count = read->size();
    keys->replace(std::move(*read));
    write_log_line("keys reloaded from " + path + ": " + std::to_string(count) + " keys");
  }

  std::string path;
  KeyRing* keys;
  boost::asio::io_context context;
  boost::asio::signal_set hangups;
  std::thread thread;
};

KeyReloader::KeyReloader(std::string path, KeyRing& keys)
    : impl_(std::make_unique<Impl>(std::move(path), keys)) {
  impl_->wait();
  impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

KeyReloader::~KeyReloader() {
  impl_->context.stop();
  impl_->thread.join();
}

}  // namespace recipientd
