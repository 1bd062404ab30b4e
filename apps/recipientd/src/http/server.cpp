#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace recipientd::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

class Session;

// What a connection still reads after its last answer, before it is closed,
// so that closing does not reset the connection before the client has read
// the answer.
constexpr std::size_t kDrainLimit = std::size_t{16} * 1024 * 1024;
constexpr std::chrono::seconds kDrainTime{1};
// The pause after a failed accept (for instance, out of file descriptors).
constexpr std::chrono::milliseconds kAcceptRetry{10};

bool is_http_error(const beast::error_code& error) {
  return error.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

}  // namespace

struct HttpServer::Impl {
  Impl(ServerOptions server_options, Handler request_handler, Observer response_observer)
      : options(std::move(server_options)),
        handler(std::move(request_handler)),
        observer(std::move(response_observer)),
        contexts(make_contexts(options.threads)),
        acceptor(*contexts.front()),
        signals(*contexts.front(), SIGTERM, SIGINT),
        retry(*contexts.front()) {}

  // One context per thread: each connection lives on one thread, and the
  // threads share no queue, timer or lock for their connections.
  static std::vector<std::unique_ptr<asio::io_context>> make_contexts(std::size_t threads) {
    std::vector<std::unique_ptr<asio::io_context>> made;
    for (std::size_t index = 0; index < std::max<std::size_t>(threads, 1); ++index) {
      made.push_back(std::make_unique<asio::io_context>(1));
    }
    return made;
  }

  void accept();
  void begin_stop();
  void remember(const std::shared_ptr<Session>& session);
  void forget(Session* session);

  ServerOptions options;
  Handler handler;
  Observer observer;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  // Keep the contexts running while the server accepts.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::size_t next_context = 0;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  asio::steady_timer retry;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> connections{0};
  std::mutex sessions_mutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
};

namespace {

// One connection: reads requests one after another, answers each, and
// closes on an error, on a timeout, when the client asks or the server stops.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::Impl& server, bool over_limit)
      : stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        server_(server),
        over_limit_(over_limit) {}

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&&) = delete;
  Session& operator=(Session&&) = delete;
  ~Session() {
    server_.forget(this);
    server_.connections.fetch_sub(1);
  }

  void start() {
    server_.remember(shared_from_this());
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->over_limit_) {
        self->answer_error(503, "TooManyConnections",
                           "the server holds as many connections as it may; try again later", true);
      } else {
        self->read_request();
      }
    });
  }

  // Tells the session, on its own strand, that the server stops.
  void stop_later() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->stop(); });
  }

 private:
  // When the server stops: a connection that waits for a request that has
  // not begun is closed; one that is reading, handling or answering a
  // request finishes it and then closes.
  void stop() {
    if (reading_ && !parser().got_some() && buffer_.size() == 0) {
      cancel();
    }
  }

  // The parser of the request being read; there is one from the first read on.
  bhttp::request_parser<bhttp::string_body>& parser() {
    if (!parser_) {
      std::abort();
    }
    return *parser_;
  }

  void read_request() {
    if (server_.stopping) {
      linger_close();
      return;
    }
    parser_.emplace();
    parser().header_limit(server_.options.header_limit);
    parser().body_limit(server_.options.body_limit);
    reading_ = true;
    timed_out_ = false;
    arm_read_timer();
    bhttp::async_read_header(stream_, buffer_, parser(),
                             [self = shared_from_this()](beast::error_code error, std::size_t) {
                               self->on_header(error);
                             });
  }

  void arm_read_timer() {
    const std::uint64_t generation = ++read_generation_;
    timer_.expires_after(server_.options.read_timeout);
    timer_.async_wait([self = shared_from_this(), generation](beast::error_code error) {
      if (!error && generation == self->read_generation_ && self->reading_) {
        self->timed_out_ = true;
        self->cancel();
      }
    });
  }

  void cancel() {
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
  }

  void on_header(beast::error_code error) {
    if (error) {
      on_read_error(error);
      return;
    }
    started_ = std::chrono::steady_clock::now();
    const auto& request = parser().get();
    if (beast::iequals(request[bhttp::field::expect], "100-continue")) {
      continue_.emplace(bhttp::status::continue_, request.version());
      stream_.expires_after(server_.options.write_timeout);
      bhttp::async_write(stream_, *continue_,
                         [self = shared_from_this()](beast::error_code write_error, std::size_t) {
                           self->stream_.expires_never();
                           if (write_error) {
                             return;
                           }
                           self->read_body();
                         });
      return;
    }
    read_body();
  }

  void read_body() {
    bhttp::async_read(stream_, buffer_, parser(),
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) {
                          self->on_read_error(error);
                        } else {
                          self->handle();
                        }
                      });
  }

  void on_read_error(beast::error_code error) {
    timer_.cancel();
    reading_ = false;
    const bool begun = parser().got_some() || buffer_.size() != 0;
    if (timed_out_) {
      if (begun) {
        answer_error(408, "RequestTimeout", "the request did not arrive within the read timeout",
                     true);
      }
      return;
    }
    if (error == bhttp::error::header_limit) {
      answer_error(431, "RequestHeaderFieldsTooLarge",
                   "the request line and header are longer than " +
                       std::to_string(server_.options.header_limit) + " bytes",
                   true);
    } else if (error == bhttp::error::body_limit) {
      answer_error(
          413, "PayloadTooLarge",
          "the body is longer than " + std::to_string(server_.options.body_limit) + " bytes", true);
    } else if (is_http_error(error) && error != bhttp::error::end_of_stream &&
               error != bhttp::error::partial_message) {
      answer_error(400, "BadRequest", "malformed HTTP request: " + error.message(), true);
    }
    // Otherwise the client went away, or the server stops: nothing to answer.
  }

  void handle() {
    timer_.cancel();
    reading_ = false;
    const auto& request = parser().get();
    method_.assign(request.method_string());
    target_.assign(request.target());
    Request view{.method = method_, .target = target_, .body = request.body()};
    if (const auto found = request.find(bhttp::field::if_match); found != request.end()) {
      view.if_match = found->value();
    }
    const unsigned version = request.version();
    const bool keep_alive = request.keep_alive();
    // The answer may come from another thread: it is written on this
    // connection's own thread, which it keeps running until then.
    Respond respond =
        [self = shared_from_this(),
         work = asio::prefer(stream_.get_executor(), asio::execution::outstanding_work.tracked),
         version, keep_alive](Response response) mutable {
          asio::dispatch(work, [self = std::move(self), response = std::move(response), version,
                                keep_alive]() mutable {
            self->write(std::move(response), version, !keep_alive || self->server_.stopping);
          });
        };
    server_.handler(view, std::move(respond));
  }

  void answer_error(unsigned status, std::string_view kind, const std::string& message,
                    bool close) {
    method_ = "-";
    target_ = "-";
    started_ = std::chrono::steady_clock::now();
    Response response = error_response(status, kind, message);
    if (status == 503) {
      response.headers.emplace_back("Retry-After", "1");
    }
    write(std::move(response), 11, close);
  }

  void write(Response response, unsigned version, bool close) {
    auto& out = out_.emplace(static_cast<bhttp::status>(response.status), version);
    out.set(bhttp::field::server, "recipientd");
    if (!response.content_type.empty()) {
      out.set(bhttp::field::content_type, response.content_type);
    }
    for (const auto& [name, value] : response.headers) {
      out.set(name, value);
    }
    out.body() = std::move(response.body);
    out.keep_alive(!close);
    out.prepare_payload();
    // Counted before it goes out, so that a client that has read it finds it
    // counted.
    if (server_.observer) {
      server_.observer(Exchange{.method = method_,
                                .target = target_,
                                .status = response.status,
                                .route = response.route,
                                .elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - started_)});
    }
    stream_.expires_after(server_.options.write_timeout);
    bhttp::async_write(stream_, out,
                       [self = shared_from_this(), close](beast::error_code error, std::size_t) {
                         self->on_write(error, close);
                       });
  }

  void on_write(beast::error_code error, bool close) {
    stream_.expires_never();
    out_.reset();
    if (error) {
      return;
    }
    if (close) {
      linger_close();
    } else {
      read_request();
    }
  }

  // Ends the sending side, then reads and drops what the client still sends
  // for a bounded time before closing.
  void linger_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code error, std::size_t got) {
                              self->drained_ += got;
                              if (error || self->drained_ > kDrainLimit) {
                                beast::error_code ignored;
                                self->stream_.socket().close(ignored);
                                return;
                              }
                              self->drain();
                            });
  }

  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  HttpServer::Impl& server_;
  bool over_limit_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::empty_body>> continue_;
  std::optional<bhttp::response<bhttp::string_body>> out_;
  std::string method_;
  std::string target_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t read_generation_ = 0;
  bool reading_ = false;
  bool timed_out_ = false;
  std::size_t drained_ = 0;
  std::array<char, 4096> drain_buffer_{};
};

}  // namespace

void HttpServer::Impl::accept() {
  asio::io_context& context = *contexts.at(next_context);
  next_context = (next_context + 1) % contexts.size();
  acceptor.async_accept(context, [this](beast::error_code error, tcp::socket socket) {
    if (stopping) {
      return;
    }
    if (error) {
      if (error == asio::error::operation_aborted) {
        return;
      }
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](beast::error_code wait_error) {
        if (!wait_error && !stopping) {
          accept();
        }
      });
      return;
    }
    const bool over_limit = connections.fetch_add(1) >= options.max_connections;
    std::make_shared<Session>(std::move(socket), *this, over_limit)->start();
    accept();
  });
}

void HttpServer::Impl::begin_stop() {
  asio::dispatch(acceptor.get_executor(), [this] {
    if (stopping.exchange(true)) {
      return;
    }
    beast::error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
    retry.cancel();
    guards.clear();
    std::vector<std::shared_ptr<Session>> live;
    {
      const std::scoped_lock lock(sessions_mutex);
      for (const auto& [address, session] : sessions) {
        if (auto held = session.lock()) {
          live.push_back(std::move(held));
        }
      }
    }
    for (auto& session : live) {
      session->stop_later();
    }
  });
}

void HttpServer::Impl::remember(const std::shared_ptr<Session>& session) {
  const std::scoped_lock lock(sessions_mutex);
  sessions.emplace(session.get(), session);
}

void HttpServer::Impl::forget(Session* session) {
  const std::scoped_lock lock(sessions_mutex);
  sessions.erase(session);
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::listen(ServerOptions options,
                                                                           Handler handler,
                                                                           Observer observer) {
  auto impl = std::make_unique<Impl>(std::move(options), std::move(handler), std::move(observer));
  const std::string where = impl->options.host + ":" + std::to_string(impl->options.port);
  beast::error_code error;
  const auto address = asio::ip::make_address(impl->options.host, error);
  if (error) {
    return std::unexpected("cannot listen on " + where + ": not an IP address");
  }
  const tcp::endpoint endpoint(address, impl->options.port);
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error) {
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) {
    acceptor.bind(endpoint, error);
  }
  if (!error) {
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    return std::unexpected("cannot listen on " + where + ": " + error.message());
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const noexcept {
  beast::error_code error;
  return impl_->acceptor.local_endpoint(error).port();
}

void HttpServer::run() {
  impl_->accept();
  impl_->signals.async_wait([this](beast::error_code error, int) {
    if (!error) {
      impl_->begin_stop();
    }
  });
  for (const auto& context : impl_->contexts) {
    impl_->guards.push_back(asio::make_work_guard(*context));
  }
  std::vector<std::jthread> threads;
  for (std::size_t index = 1; index < impl_->contexts.size(); ++index) {
    threads.emplace_back([this, index] { impl_->contexts[index]->run(); });
  }
  impl_->contexts.front()->run();
}

void HttpServer::stop() {
  impl_->begin_stop();
}

}  // namespace recipientd::http
