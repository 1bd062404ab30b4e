#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/server_counters.hpp"

namespace recipientd::http {

/// Looks at a request once its header is in, before its body is read or its
/// length judged (`body` is empty then): a response to send in its place, the
/// connection closed when a body is left unread; none: the request goes on. Must not throw or wait.
using Screen = std::function<std::optional<Response>(const Request& head)>;

/// How the server listens and what it accepts.
struct ServerOptions {
  std::string host = "127.0.0.1";  ///< the address to listen on (IPv4 or IPv6 literal)
  std::uint16_t port = 8080;       ///< 0: any free port (see HttpServer::port)
  std::size_t threads = 1;         ///< threads that serve connections
  /// The longest a request may take to arrive from its first byte, and an
  /// idle keep-alive connection may wait for the next one; a request still
  /// incomplete then gets 408.
  std::chrono::milliseconds read_timeout{10'000};
  /// The longest a request's line and header may take from its first byte,
  /// and a new connection may wait for its first byte (at most
  /// `read_timeout`); a header still incomplete then gets 408.
  std::chrono::milliseconds header_timeout{5'000};
  /// After SIGTERM, the longest the server waits for the requests in flight
  /// (and for requests on idle connections) before it closes every
  /// connection still open.
  std::chrono::milliseconds drain_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};  ///< the longest a response may take to go out
  /// Bytes of request line and header, and with a chunked body also of its
  /// chunk lines (extensions included) and trailer; over: 431.
  std::uint32_t header_limit = 16 * 1024;
  std::uint64_t body_limit = std::uint64_t{1024} * 1024;  ///< bytes of body; over: 413
  /// Open connections, those in a TLS handshake included. At the limit a new
  /// connection takes the place of the one that has waited longest for its
  /// request's header (or idled longest, or has been longest in its
  /// handshake); when every connection is busy with a request it gets 503
  /// and is closed.
  std::size_t max_connections = 1024;
  /// With both set, the server speaks HTTPS only (TLS 1.2 and 1.3): the PEM
  /// files of its certificate chain and of its private key. The handshake
  /// must end within `header_timeout`.
  std::string tls_certificate{};
  std::string tls_key{};  ///< see `tls_certificate`
  /// Under TLS, every answer carries `Strict-Transport-Security` with this
  /// max-age: browsers then reach the server over HTTPS only for that long.
  std::chrono::seconds hsts_max_age{31'536'000};
  /// Where the server counts connections, requests in flight and refusals;
  /// may be null. Must outlive the server.
  ServerCounters* counters = nullptr;
  /// Called once as the drain begins, on a server thread (it must not wait):
  /// whatever holds answers back for an event (a read waiting for the change
  /// feed) answers them now, so that the drain need not wait for it.
  std::function<void()> on_drain{};
  /// Asked about each request before its body (see `Screen`); empty: none.
  Screen screen{};
};

/// What the server tells about each response it is about to write.
struct Exchange {
  std::string_view method;            ///< "-" when the request line never arrived
  std::string_view target;            ///< "-" when the request line never arrived
  unsigned status = 0;                ///< the response's status
  std::string_view route;             ///< the response's route name; empty: no route
  std::chrono::microseconds elapsed;  ///< from the complete header to the response ready
  std::string_view request_id;        ///< the X-Request-Id the response carries
  std::string_view client;            ///< the client's address and port, e.g. "127.0.0.1:5000"
  std::size_t bytes = 0;              ///< bytes of the response's body (none sent to HEAD)
  std::string_view actor;             ///< the response's actor; empty: anonymous
};

/// Whether `id`, an X-Request-Id sent by a client, is taken as it is: 1 to
/// 128 letters, digits and `-._:`.
[[nodiscard]] bool well_formed_request_id(std::string_view id) noexcept;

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
  /// accepting, finishes the requests that have begun to arrive and answers
  /// those that arrive on idle connections within a short grace (each answer
  /// closes its connection), closes every connection still open after
  /// `drain_timeout`, and returns once the handlers still running have
  /// answered.
  void run();

  /// Asks `run` to stop as on SIGTERM; safe from any thread.
  void stop();

  /// Under TLS, reads the certificate chain and key files again: connections
  /// accepted from then on present the new certificate, open ones keep the
  /// one they began with. When a file cannot be read, does not parse or the
  /// key does not match the certificate, the ones in force stay and the
  /// message says why (naming the file, never its contents). Without TLS,
  /// nothing to do. Safe from any thread.
  [[nodiscard]] std::expected<void, std::string> reload_tls();

  /// Whether the server speaks TLS.
  [[nodiscard]] bool tls() const noexcept;

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace recipientd::http
