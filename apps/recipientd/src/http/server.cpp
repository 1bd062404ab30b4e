#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "http/free_memory.hpp"
#include "http/refusal.hpp"
#include "http/tls_context.hpp"

namespace recipientd::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Where a connection is in its request cycle, as the accept loop sees it
// when it looks for a connection to give up at the limit.
enum class Phase : unsigned char {
  Waiting,  // for a request's first byte, or for the rest of its header
  Busy,     // reading a body, handling or answering
};

std::int64_t now_ticks() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

// When the connections that once held memory have mostly gone: a peak of at
// least kTrimPeak connections since the last trim, and a quarter of it or
// fewer left open.
constexpr std::size_t kTrimPeak = 256;
constexpr bool worth_trimming(std::size_t peak, std::size_t open) noexcept {
  return peak >= kTrimPeak && open * 4 <= peak;
}

// What the server asks of a connection, whether plain or over TLS.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&&) = delete;
  Connection& operator=(Connection&&) = delete;
  virtual ~Connection() = default;

  // Tells the connection, on its own strand, that the server stops.
  virtual void stop_later() = 0;
  // Closes the connection, whatever it does (the drain timeout has passed).
  virtual void close_later() = 0;
  // Closes the connection if it still waits for a header (the server is at
  // its connection limit and this one has waited longest).
  virtual void shed_later() = 0;

  // Whether the connection waits for a request's header, and since when (in
  // steady-clock ticks).
  [[nodiscard]] bool waiting() const noexcept {
    return phase_.load(std::memory_order_relaxed) == Phase::Waiting && !shed_.load();
  }
  [[nodiscard]] std::int64_t waiting_since() const noexcept {
    return phase_since_.load(std::memory_order_relaxed);
  }
  // Claims this connection to be given up for a new one; false when it was
  // claimed before.
  bool claim_for_shedding() noexcept { return !shed_.exchange(true); }

 protected:
  void set_phase(Phase phase) noexcept {
    phase_since_.store(now_ticks(), std::memory_order_relaxed);
    phase_.store(phase, std::memory_order_relaxed);
  }
  [[nodiscard]] bool shed() const noexcept { return shed_.load(); }
  void unclaim() noexcept { shed_.store(false); }

 private:
  std::atomic<Phase> phase_{Phase::Waiting};
  std::atomic<std::int64_t> phase_since_{now_ticks()};
  std::atomic<bool> shed_{false};
};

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
        retry(*contexts.front()),
        drain_deadline(*contexts.front()) {}

  // Destroying the contexts destroys the handlers they still hold, and with
  // them connections whose `forget` would reach members already gone.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  Impl(Impl&&) = delete;
  Impl& operator=(Impl&&) = delete;
  ~Impl() { tearing_down = true; }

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
  // At the connection limit: gives up the connection that has waited longest
  // for a request's header; false when every connection is busy.
  bool shed_slowest();
  void remember(const std::shared_ptr<Connection>& session);
  void forget(Connection* session);

  ServerOptions options;
  Handler handler;
  Observer observer;
  // Set once the server is being destroyed; declared before the contexts,
  // so that it outlives them.
  std::atomic<bool> tearing_down{false};
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  // Keep the contexts running while the server accepts.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::size_t next_context = 0;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  asio::steady_timer retry;
  asio::steady_timer drain_deadline;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> connections{0};
  // Request ids made here: a random start for each process, then counted.
  std::uint64_t id_base = std::random_device{}() * std::uint64_t{0x9E3779B97F4A7C15};
  std::atomic<std::uint64_t> next_id{0};

  void refused(RefusalReason reason) const noexcept {
    if (options.counters != nullptr) {
      options.counters->refused(reason);
    }
  }
  void add_open(std::int64_t change) const noexcept {
    if (options.counters != nullptr) {
      options.counters->open_connections.fetch_add(change, std::memory_order_relaxed);
    }
  }
  void add_in_flight(std::int64_t change) const noexcept {
    if (options.counters != nullptr) {
      options.counters->in_flight.fetch_add(change, std::memory_order_relaxed);
    }
  }

  // A request id of its own for a request that sent none (or a malformed one).
  std::string make_request_id() {
    std::array<char, 40> text{};
    const int length = std::snprintf(text.data(), text.size(), "%016llx%08llx",
                                     static_cast<unsigned long long>(id_base),
                                     static_cast<unsigned long long>(next_id.fetch_add(1)));
    return {text.data(), static_cast<std::size_t>(length)};
  }
  std::mutex sessions_mutex;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> sessions;
  // The most sessions open at once since the heap was last trimmed (under
  // the lock): once most of them have gone, so has most of the memory they
  // held, and the heap's free pages are handed back.
  std::size_t sessions_peak = 0;
  // Set when the server speaks TLS: the context new connections take, the
  // one in force since the start or the last reload. A connection holds its
  // own on to its end.
  std::shared_ptr<asio::ssl::context> tls;
  std::mutex tls_mutex;
  [[nodiscard]] std::shared_ptr<asio::ssl::context> current_tls() {
    const std::scoped_lock lock(tls_mutex);
    return tls;
  }
  // The Strict-Transport-Security value every answer under TLS carries.
  std::string hsts;
};

namespace {

// A Transfer-Encoding that is exactly one `chunked` (case aside, blanks
// around): the only coding this server decodes. Anything else leaves the
// body's end unknown and is refused, so that no byte of it is read as a
// request.
bool only_chunked(std::string_view codings) {
  const auto first = codings.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return false;
  }
  codings.remove_prefix(first);
  codings = codings.substr(0, codings.find_last_not_of(" \t") + 1);
  return beast::iequals(codings, "chunked");
}

// The origin form of an absolute-form target ("http://host:80/a?b" gives
// "/a?b"); other targets as they are.
std::string_view origin_form(std::string_view target) {
  const std::size_t scheme_end = target.find("://");
  if (target.starts_with('/') || scheme_end == std::string_view::npos) {
    return target;
  }
  const std::string_view scheme = target.substr(0, scheme_end);
  if (!beast::iequals(scheme, "http") && !beast::iequals(scheme, "https")) {
    return target;
  }
  const std::string_view rest = target.substr(scheme_end + 3);
  const std::size_t path = rest.find_first_of("/?");
  if (path == std::string_view::npos) {
    return "/";
  }
  return rest.substr(path);
}

// One connection: reads requests one after another, answers each, and
// closes on an error, on a timeout, when the client asks or the server stops.
// `Stream` is a beast::tcp_stream, or an SSL stream over one.
template <typename Stream>
class Session final : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  // `tls` is the context a TLS stream was made with (null for plain HTTP),
  // held for as long as the stream.
  template <typename... StreamArguments>
  Session(HttpServer::Impl& server, bool over_limit, std::shared_ptr<asio::ssl::context> tls,
          StreamArguments&&... stream)
      : tls_(std::move(tls)),
        stream_(std::forward<StreamArguments>(stream)...),
        timer_(stream_.get_executor()),
        server_(server),
        over_limit_(over_limit) {
    beast::error_code error;
    const auto peer = lowest().socket().remote_endpoint(error);
    client_ = error ? std::string("-")
                    : (peer.address().is_v6() ? "[" + peer.address().to_string() + "]"
                                              : peer.address().to_string()) +
                          ":" + std::to_string(peer.port());
    // The buffer holds at most one header and what follows it in one read:
    // a chunk line or trailer that never ends stops there.
    buffer_.max_size(std::size_t{server_.options.header_limit} + kReadSlack);
    server_.add_open(1);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&&) = delete;
  Session& operator=(Session&&) = delete;
  ~Session() override {
    server_.forget(this);
    server_.connections.fetch_sub(1);
    server_.add_open(-1);
  }

  void start() {
    server_.remember(this->shared_from_this());
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        self->handshake();
      } else {
        self->begin();
      }
    });
  }

  void stop_later() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->stop(); });
  }

  void close_later() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      beast::error_code ignored;
      self->lowest().socket().close(ignored);
    });
  }

  void shed_later() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->reading_ && (self->header_phase_ || self->idle_ || self->handshaking_)) {
        // Closed, not only cancelled: a read between two reads of the socket
        // (a handshake's, a header's) has nothing pending to cancel, and
        // would wait on for its timeout, holding its place at the limit.
        self->server_.refused(RefusalReason::Shed);
        beast::error_code ignored;
        self->lowest().socket().close(ignored);
      } else {
        self->unclaim();
      }
    });
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void begin() {
    if (over_limit_) {
      server_.refused(RefusalReason::TooManyConnections);
      refuse(Refusal{.kind = Refusal::Kind::TooManyConnections,
                     .message = "the server holds as many connections as it may; try again later"},
             true);
    } else {
      read_request();
    }
  }

  // The TLS handshake, within the header timeout: a client that stalls in
  // it, sends plain HTTP or a broken handshake is dropped, and holds no one
  // else up meanwhile. It waits like a connection waiting for its header
  // and is shed as one at the connection limit.
  void handshake() {
    reading_ = true;
    handshaking_ = true;
    arm_timer(header_timeout());
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = this->shared_from_this()](beast::error_code error) {
                              self->timer_.cancel();
                              self->reading_ = false;
                              self->handshaking_ = false;
                              if (error) {
                                // A shed connection is counted as shed only.
                                if (!self->shed()) {
                                  self->server_.refused(RefusalReason::TlsHandshake);
                                }
                                beast::error_code ignored;
                                self->lowest().socket().close(ignored);
                                return;
                              }
                              self->begin();
                            });
  }

  // Bytes a read may bring beyond a full header.
  static constexpr std::size_t kReadSlack = std::size_t{64} * 1024;
  // How long an idle connection still waits for a request once the server
  // stops.
  static constexpr std::chrono::milliseconds kIdleGrace{1000};

  // When the server stops: a connection that waits for a request that has
  // not begun waits a short grace (a request that arrives is answered with
  // Connection: close); one that is reading, handling or answering a
  // request finishes it and then closes.
  void stop() {
    if (reading_ && !parser().got_some() && buffer_.size() == 0) {
      arm_timer(idle_grace());
    }
  }

  [[nodiscard]] std::chrono::milliseconds idle_grace() const {
    return std::min<std::chrono::milliseconds>(kIdleGrace, server_.options.drain_timeout);
  }

  // The parser of the request being read; there is one from the first read on.
  bhttp::request_parser<bhttp::string_body>& parser() {
    if (!parser_) {
      std::abort();
    }
    return *parser_;
  }

  // Once the server stops, a connection whose answer went out before it
  // learnt so is idle like any other: it waits the grace for a next request
  // (answered with Connection: close), even when the client already has its
  // answer and sent that request before this runs.
  void read_request() {
    parser_.emplace();
    parser().header_limit(server_.options.header_limit);
    // The body's length is judged once the header has been screened.
    parser().body_limit(boost::none);
    reading_ = true;
    timed_out_ = false;
    head_ = false;
    header_bytes_ = 0;
    body_bytes_read_ = 0;
    set_phase(Phase::Waiting);
    if (buffer_.size() != 0) {
      read_header();
      return;
    }
    // An idle keep-alive connection waits the read timeout for the next
    // request's first byte; a new one only the header timeout.
    idle_ = true;
    header_phase_ = first_request_;
    arm_timer(server_.stopping ? std::min(idle_grace(), header_timeout())
              : first_request_ ? header_timeout()
                               : server_.options.read_timeout);
    stream_.async_read_some(
        buffer_.prepare(kFirstRead),
        [self = this->shared_from_this()](beast::error_code error, std::size_t got) {
          self->buffer_.commit(got);
          self->idle_ = false;
          if (error) {
            self->on_read_error(error);
            return;
          }
          self->read_header();
        });
  }

  [[nodiscard]] std::chrono::milliseconds header_timeout() const {
    return std::min(server_.options.header_timeout, server_.options.read_timeout);
  }

  // From the request's first byte: its header within the header timeout,
  // all of it within the read timeout.
  void read_header() {
    first_request_ = false;
    header_phase_ = true;
    request_began_ = std::chrono::steady_clock::now();
    arm_timer(header_timeout());
    bhttp::async_read_header(
        stream_, buffer_, parser(),
        [self = this->shared_from_this()](beast::error_code error, std::size_t got) {
          self->header_bytes_ = got;
          self->on_header(error);
        });
  }

  void arm_timer(std::chrono::steady_clock::duration after) {
    const std::uint64_t generation = ++read_generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = this->shared_from_this(), generation](beast::error_code error) {
      if (!error && generation == self->read_generation_ && self->reading_) {
        self->timed_out_ = true;
        self->cancel();
      }
    });
  }

  void cancel() {
    beast::error_code ignored;
    lowest().socket().cancel(ignored);
  }

  void on_header(beast::error_code error) {
    header_phase_ = false;
    if (error) {
      on_read_error(error);
      return;
    }
    set_phase(Phase::Busy);
    started_ = std::chrono::steady_clock::now();
    // The parser's own limit only bounds what it buffers: the exact one.
    if (header_bytes_ > server_.options.header_limit) {
      on_read_error(bhttp::error::header_limit);
      return;
    }
    const auto& request = parser().get();
    head_ = request.method() == bhttp::verb::head;
    if (const auto refused = framing_fault(request)) {
      reading_ = false;
      timer_.cancel();
      server_.refused(RefusalReason::BadRequest);
      refuse(std::move(*refused), true);
      return;
    }
    if (server_.options.screen) {
      method_.assign(request.method_string());
      target_.assign(origin_form(request.target()));
      const Request head{.method = head_ ? std::string_view("GET") : std::string_view(method_),
                         .target = target_,
                         .authorization = authorization_of(request)};
      if (auto answer = server_.options.screen(head)) {
        reading_ = false;
        timer_.cancel();
        // A body left unread leaves the connection's next byte unknown.
        answer_refusal(std::move(*answer),
                       !parser().is_done() || !request.keep_alive() || server_.stopping);
        return;
      }
    }
    if (const auto length = parser().content_length();
        length && *length > server_.options.body_limit) {
      on_read_error(bhttp::error::body_limit);
      return;
    }
    parser().body_limit(server_.options.body_limit);
    const auto whole = request_began_ + server_.options.read_timeout;
    arm_timer(whole - std::chrono::steady_clock::now());
    if (beast::iequals(request[bhttp::field::expect], "100-continue")) {
      continue_.emplace(bhttp::status::continue_, request.version());
      lowest().expires_after(server_.options.write_timeout);
      bhttp::async_write(
          stream_, *continue_,
          [self = this->shared_from_this()](beast::error_code write_error, std::size_t) {
            self->lowest().expires_never();
            if (write_error) {
              return;
            }
            self->read_body();
          });
      return;
    }
    read_body();
  }

  // The refusal of a request whose header leaves its body or its target
  // unclear, if it does.
  static std::optional<Refusal> framing_fault(
      const bhttp::request_parser<bhttp::string_body>::value_type& request) {
    const auto hosts = request.count(bhttp::field::host);
    if (hosts > 1 || (request.version() >= 11 && hosts == 0)) {
      return bad_request_refusal("an HTTP/1.1 request needs exactly one Host header field");
    }
    // Two keys leave the caller unclear: a proxy reading the last one would
    // see another caller than this server, which would read the first.
    if (request.count(bhttp::field::authorization) > 1) {
      return bad_request_refusal("a request may carry at most one Authorization header field");
    }
    const auto codings = request.equal_range(bhttp::field::transfer_encoding);
    if (codings.first != codings.second) {
      if (std::next(codings.first) != codings.second || !only_chunked(codings.first->value())) {
        return bad_request_refusal("Transfer-Encoding: only a single 'chunked' is accepted");
      }
      if (request.version() < 11) {
        return bad_request_refusal("Transfer-Encoding is not allowed in an HTTP/1.0 request");
      }
      if (request.count(bhttp::field::content_length) != 0) {
        return bad_request_refusal(
            "a request may not have both Transfer-Encoding and Content-Length");
      }
    }
    return std::nullopt;
  }

  // Reads the body a part at a time, counting what is not body (chunk lines,
  // extensions, trailer) against the header limit with the header.
  void read_body() {
    if (parser().is_done()) {
      handle();
      return;
    }
    bhttp::async_read_some(
        stream_, buffer_, parser(),
        [self = this->shared_from_this()](beast::error_code error, std::size_t got) {
          if (error) {
            self->on_read_error(error);
            return;
          }
          self->body_bytes_read_ += got;
          const std::size_t body = self->parser().get().body().size();
          const std::size_t framing = self->header_bytes_ + self->body_bytes_read_ - body;
          if (framing > self->server_.options.header_limit) {
            self->timer_.cancel();
            self->reading_ = false;
            self->server_.refused(RefusalReason::HeaderLimit);
            self->refuse(
                Refusal{.kind = Refusal::Kind::RequestHeaderFieldsTooLarge,
                        .message = "the request line, header, chunk lines and trailer are longer "
                                   "than " +
                                   std::to_string(self->server_.options.header_limit) + " bytes"},
                true);
            return;
          }
          self->read_body();
        });
  }

  void on_read_error(beast::error_code error) {
    timer_.cancel();
    reading_ = false;
    const bool begun = parser().got_some() || buffer_.size() != 0;
    if (timed_out_) {
      if (begun) {
        server_.refused(parser().is_header_done() ? RefusalReason::ReadTimeout
                                                  : RefusalReason::HeaderTimeout);
        refuse(Refusal{.kind = Refusal::Kind::RequestTimeout,
                       .message = "the request did not arrive within the read timeout"},
               true);
      }
      return;
    }
    if (shed()) {
      return;
    }
    if (error == bhttp::error::header_limit || error == bhttp::error::buffer_overflow) {
      server_.refused(RefusalReason::HeaderLimit);
      refuse(Refusal{.kind = Refusal::Kind::RequestHeaderFieldsTooLarge,
                     .message = "the request line and header are longer than " +
                                std::to_string(server_.options.header_limit) + " bytes"},
             true);
    } else if (error == bhttp::error::body_limit) {
      server_.refused(RefusalReason::BodyLimit);
      refuse(Refusal{.kind = Refusal::Kind::PayloadTooLarge,
                     .message = "the body is longer than " +
                                std::to_string(server_.options.body_limit) + " bytes"},
             true);
    } else if (is_http_error(error) && error != bhttp::error::end_of_stream &&
               error != bhttp::error::partial_message) {
      server_.refused(RefusalReason::BadRequest);
      refuse(bad_request_refusal("malformed HTTP request: " + error.message()), true);
    }
    // Otherwise the client went away, or the server stops: nothing to answer.
  }

  void handle() {
    timer_.cancel();
    reading_ = false;
    const auto& request = parser().get();
    method_.assign(request.method_string());
    target_.assign(origin_form(request.target()));
    take_request_id();
    // HEAD is answered as GET, without the body.
    Request view{.method = head_ ? std::string_view("GET") : std::string_view(method_),
                 .target = target_,
                 .body = request.body()};
    if (const auto found = request.find(bhttp::field::if_match); found != request.end()) {
      view.if_match = found->value();
    }
    if (const auto found = request.find(bhttp::field::if_none_match); found != request.end()) {
      view.if_none_match = found->value();
    }
    view.authorization = authorization_of(request);
    const unsigned version = request.version();
    const bool keep_alive = request.keep_alive();
    // The answer may come from another thread: it is written on this
    // connection's own thread, which it keeps running until then.
    Respond respond =
        [self = this->shared_from_this(),
         work = asio::prefer(stream_.get_executor(), asio::execution::outstanding_work.tracked),
         version, keep_alive](Response response) mutable {
          asio::dispatch(work, [self = std::move(self), response = std::move(response), version,
                                keep_alive]() mutable {
            self->write(std::move(response), version, !keep_alive || self->server_.stopping);
          });
        };
    in_flight_ = true;
    server_.add_in_flight(1);
    server_.handler(view, std::move(respond));
  }

  // The value of the request's one Authorization field, if it has one.
  static std::optional<std::string_view> authorization_of(
      const bhttp::request_parser<bhttp::string_body>::value_type& request) {
    if (const auto found = request.find(bhttp::field::authorization); found != request.end()) {
      return found->value();
    }
    return std::nullopt;
  }

  // The request's X-Request-Id when it is well formed; one made here otherwise.
  void take_request_id() {
    const auto& request = parser().get();
    const auto sent = request.find("X-Request-Id");
    if (sent != request.end() && well_formed_request_id(sent->value())) {
      request_id_.assign(sent->value());
    } else {
      request_id_ = server_.make_request_id();
    }
  }

  void refuse(Refusal refusal, bool close) {
    answer_refusal(refusal_response(std::move(refusal)), close);
  }

  // Answers the request whose header is in (if it is) without reading on.
  void answer_refusal(Response response, bool close) {
    set_phase(Phase::Busy);
    method_ = "-";
    target_ = "-";
    request_id_.clear();
    if (parser_ && parser_->is_header_done()) {
      method_.assign(parser_->get().method_string());
      target_.assign(origin_form(parser_->get().target()));
      take_request_id();
    }
    if (request_id_.empty()) {
      request_id_ = server_.make_request_id();
    }
    started_ = std::chrono::steady_clock::now();
    write(std::move(response), 11, close);
  }

  void write(Response response, unsigned version, bool close) {
    if (std::exchange(in_flight_, false)) {
      server_.add_in_flight(-1);
    }
    auto& out = out_.emplace(static_cast<bhttp::status>(response.status), version);
    out.set(bhttp::field::server, "recipientd");
    if (!response.content_type.empty()) {
      out.set(bhttp::field::content_type, response.content_type);
    }
    // An answer is read as the type it names, and kept by no cache, unless
    // its route says otherwise (the console's files are cached).
    out.set("X-Content-Type-Options", "nosniff");
    out.set(bhttp::field::cache_control, "no-store");
    if constexpr (kTls) {
      out.set(bhttp::field::strict_transport_security, server_.hsts);
    }
    for (const auto& [name, value] : response.headers) {
      out.set(name, value);
    }
    out.set("X-Request-Id", request_id_);
    out.body() = std::move(response.body);
    out.keep_alive(!close);
    out.prepare_payload();
    const std::size_t length = out.body().size();
    if (head_) {
      // The header says what GET would send; no body follows.
      out.body().clear();
      out.content_length(length);
    }
    // Counted before it goes out, so that a client that has read it finds it
    // counted.
    if (server_.observer) {
      server_.observer(Exchange{.method = method_,
                                .target = target_,
                                .status = response.status,
                                .route = response.route,
                                .elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - started_),
                                .request_id = request_id_,
                                .client = client_,
                                .bytes = head_ ? 0 : length,
                                .actor = response.actor});
    }
    lowest().expires_after(server_.options.write_timeout);
    serializer_.emplace(out);
    if (head_) {
      bhttp::async_write_header(
          stream_, *serializer_,
          [self = this->shared_from_this(), close](beast::error_code error, std::size_t) {
            self->on_write(error, close);
          });
      return;
    }
    bhttp::async_write(stream_, *serializer_,
                       [self = this->shared_from_this(), close](
                           beast::error_code error, std::size_t) { self->on_write(error, close); });
  }

  void on_write(beast::error_code error, bool close) {
    lowest().expires_never();
    serializer_.reset();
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
    lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    lowest().expires_after(kDrainTime);
    drain();
  }

  void drain() {
    lowest().async_read_some(
        asio::buffer(drain_buffer_),
        [self = this->shared_from_this()](beast::error_code error, std::size_t got) {
          self->drained_ += got;
          if (error || self->drained_ > kDrainLimit) {
            beast::error_code ignored;
            self->lowest().socket().close(ignored);
            return;
          }
          self->drain();
        });
  }

  // The first read of a request waiting on an idle connection.
  static constexpr std::size_t kFirstRead = 4096;

  std::shared_ptr<asio::ssl::context> tls_;
  Stream stream_;
  asio::steady_timer timer_;
  HttpServer::Impl& server_;
  bool over_limit_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::empty_body>> continue_;
  std::optional<bhttp::response<bhttp::string_body>> out_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  std::string method_;
  std::string target_;
  std::string request_id_;
  std::string client_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point request_began_;
  std::uint64_t read_generation_ = 0;
  std::size_t header_bytes_ = 0;
  std::size_t body_bytes_read_ = 0;
  bool reading_ = false;
  bool idle_ = false;
  bool header_phase_ = false;
  bool handshaking_ = false;
  bool first_request_ = true;
  bool timed_out_ = false;
  bool head_ = false;
  bool in_flight_ = false;
  std::size_t drained_ = 0;
  std::array<char, 4096> drain_buffer_{};
};

}  // namespace

bool well_formed_request_id(std::string_view id) noexcept {
  constexpr std::size_t kLongest = 128;
  if (id.empty() || id.size() > kLongest) {
    return false;
  }
  return std::ranges::all_of(id, [](char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '-' || character == '.' ||
           character == '_' || character == ':';
  });
}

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
    const bool over_limit = connections.fetch_add(1) >= options.max_connections && !shed_slowest();
    if (auto taken = current_tls()) {
      auto& held = *taken;
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
          *this, over_limit, std::move(taken), std::move(socket), held)
          ->start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(*this, over_limit, nullptr, std::move(socket))
          ->start();
    }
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
    std::vector<std::shared_ptr<Connection>> live;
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
    if (options.on_drain) {
      options.on_drain();
    }
    if (live.empty()) {
      return;
    }
    drain_deadline.expires_after(options.drain_timeout);
    drain_deadline.async_wait([this](beast::error_code error) {
      if (error) {
        return;
      }
      // Let go of the sessions only after the lock: the last hold on one
      // ends it, and its end takes the lock.
      std::vector<std::shared_ptr<Connection>> left;
      {
        const std::scoped_lock lock(sessions_mutex);
        for (const auto& [address, session] : sessions) {
          if (auto held = session.lock()) {
            left.push_back(std::move(held));
          }
        }
      }
      for (auto& session : left) {
        session->close_later();
      }
    });
  });
}

bool HttpServer::Impl::shed_slowest() {
  // Held until after the lock: the last hold on a session ends it, and its
  // end takes the lock.
  std::shared_ptr<Connection> slowest;
  std::vector<std::shared_ptr<Connection>> passed_over;
  {
    const std::scoped_lock lock(sessions_mutex);
    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    for (const auto& [address, weak] : sessions) {
      if (address->waiting() && address->waiting_since() < oldest) {
        if (auto held = weak.lock()) {
          oldest = address->waiting_since();
          if (slowest) {
            passed_over.push_back(std::move(slowest));
          }
          slowest = std::move(held);
        }
      }
    }
    if (!slowest || !slowest->claim_for_shedding()) {
      return false;
    }
  }
  slowest->shed_later();
  return true;
}

void HttpServer::Impl::remember(const std::shared_ptr<Connection>& session) {
  const std::scoped_lock lock(sessions_mutex);
  sessions.emplace(session.get(), session);
  sessions_peak = std::max(sessions_peak, sessions.size());
}

void HttpServer::Impl::forget(Connection* session) {
  if (tearing_down) {
    return;  // the sessions and their lock are gone or going
  }
  const std::scoped_lock lock(sessions_mutex);
  sessions.erase(session);
  if (worth_trimming(sessions_peak, sessions.size())) {
    sessions_peak = sessions.size();
    // On the accepting thread, outside the lock: a trim takes a while.
    try {
      asio::post(acceptor.get_executor(), [] { return_free_memory(); });
    } catch (...) {
      std::terminate();
    }
  }
  // The last connection gone, the drain's deadline has nothing left to close.
  if (sessions.empty() && stopping) {
    try {
      asio::post(acceptor.get_executor(), [this] { drain_deadline.cancel(); });
    } catch (...) {
      // Memory ran out, as everywhere: the process ends.
      std::terminate();
    }
  }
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
  if (!impl->options.tls_certificate.empty() || !impl->options.tls_key.empty()) {
    auto made = make_tls_context(impl->options.tls_certificate, impl->options.tls_key);
    if (!made) {
      return std::unexpected(std::move(made.error()));
    }
    impl->tls = std::move(*made);
    impl->hsts = "max-age=" + std::to_string(impl->options.hsts_max_age.count());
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

std::expected<void, std::string> HttpServer::reload_tls() {
  if (!tls()) {
    return {};
  }
  auto made = make_tls_context(impl_->options.tls_certificate, impl_->options.tls_key);
  if (!made) {
    return std::unexpected(std::move(made.error()));
  }
  // The old context goes once the last connection that holds it ends.
  std::shared_ptr<asio::ssl::context> old;
  {
    const std::scoped_lock lock(impl_->tls_mutex);
    old = std::exchange(impl_->tls, std::move(*made));
  }
  return {};
}

bool HttpServer::tls() const noexcept {
  return !impl_->options.tls_certificate.empty();
}

}  // namespace recipientd::http
