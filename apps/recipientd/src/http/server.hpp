#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace recipientd::http {

/// How the server listens and what it accepts.
struct ServerOptions {
  std::string host = "127.0.0.1";  ///< the address to listen on (IPv4 or IPv6 literal)
  std::uint16_t port = 8080;       ///< 0: any free port (see HttpServer::port)
  std::size_t threads = 1;         ///< threads that serve connections
  /// The longest a request may take to arrive, and an idle connection may wait
  /// for the next one; a request still incomplete then gets 408.
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};  ///< the longest a response may take to go out
  std::uint32_t header_limit = 16 * 1024;           ///< bytes of request line and header; over: 431
  std::uint64_t body_limit = std::uint64_t{1024} * 1024;  ///< bytes of body; over: 413
  std::size_t max_connections = 1024;  ///< open connections; one more gets 503 and is closed
};

/// What the server tells about each response it is about to write.
struct Exchange {
  std::string_view method;            ///< "-" when the request line never arrived
  std::string_view target;            ///< "-" when the request line never arrived
  unsigned status = 0;                ///< the response's status
  std::string_view route;             ///< the response's route name; empty: no route
  std::chrono::microseconds elapsed;  ///< from the complete header to the response ready
};

/// Sends the answer to one request. Call it exactly once, from any thread;
/// the connection waits for it (and the server does not stop before it).
using Respond = std::move_only_function<void(Response)>;
/// Takes one complete request on a server thread (many at once) and answers
/// it through `respond`, at once or later from another thread; `request`
/// stays valid until then. Must not throw and must not wait: the thread reads
/// and writes other connections too.
using Handler = std::function<void(const Request& request, Respond respond)>;
/// Told of every response before it is written (the server's own error
/// answers included), on the server thread of its connection: a client that
/// has read a response finds it counted.
using Observer = std::function<void(const Exchange&)>;

/// An HTTP/1.1 server with keep-alive over Boost.Beast.
class HttpServer {
 public:
  /// Binds and listens; a message when the address cannot be used.
  [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, std::string> listen(
      ServerOptions options, Handler handler, Observer observer);

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  HttpServer(HttpServer&&) = delete;
  HttpServer& operator=(HttpServer&&) = delete;
  ~HttpServer();

  /// The port it listens on (the chosen one when asked for port 0).
  [[nodiscard]] std::uint16_t port() const noexcept;

  /// Serves until SIGTERM or SIGINT arrives or `stop` is called; then stops
  /// accepting, finishes the requests that have begun to arrive (each answer
  /// closes its connection), closes idle connections and returns.
  void run();

  /// Asks `run` to stop as on SIGTERM; safe from any thread.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace recipientd::http
