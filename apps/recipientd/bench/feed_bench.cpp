// Figures of recipientd's change feed over the loopback, each client on one
// keep-alive connection:
//   feed_bench fill PORT COUNT          COUNT merges over 16 logins, 8 at a time
//   feed_bench throughput PORT          reads the whole feed from its oldest entry
//                                       with limit=1000: entries per second
//   feed_bench latency PORT COUNT MS    a consumer waiting at the newest entry
//                                       (wait=30) and a writer merging every MS
//                                       ms: from each merge's 2xx to its entry at
//                                       the consumer, p50, p99 and the slowest
//   feed_bench parked PORT CONSUMERS SECONDS COUNT MS
//                                       CONSUMERS consumers waiting at the newest
//                                       entry (wait=30) for SECONDS s; with COUNT
//                                       above 0, a writer merging COUNT times every
//                                       MS ms: from each merge's 2xx to its entry
//                                       at each consumer, p50, p99 and the slowest
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// One keep-alive connection to 127.0.0.1:PORT.
class Client {
 public:
  // Connects in the constructor, and a failure throws, so a constructed client has an open
  // connection. Every call on it blocks, and the io_context is there for the stream to be built on
  // and is never run.
  explicit Client(std::uint16_t port) : stream_(context_) {
    stream_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  // The status and body of one request.
  std::pair<unsigned, std::string> send(http::verb method, const std::string& target,
                                        const std::string& body = {}) {
    // 11 is Beast's way of writing HTTP/1.1.
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.keep_alive(true);
    if (!body.empty()) {
      request.set(http::field::content_type, "application/json");
      request.body() = body;
    }
    // Sets Content-Length from the body, so it has to come after the body is in place.
    request.prepare_payload();
    http::write(stream_, request);
    http::response<http::string_body> response;
    // The read may take in more bytes than this answer holds. They stay in `buffer_` for the next
    // read, which is why the buffer belongs to the connection and not to the call.
    http::read(stream_, buffer_, response);
    return {response.result_int(), std::move(response.body())};
  }

 private:
  // Declared before `stream_`, which is built on it: members are constructed in this order and
  // destroyed in the reverse one.
  asio::io_context context_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// The body of one merge for `login`. `round` goes into the username, so two rounds of one login
// never send the same record. `login` is pasted in unescaped, so it must hold no quotes or
// backslashes.
std::string merge_body(const std::string& login, std::int64_t round) {
  return R"({"github": {"github_id": "gh-1", "github_login": ")" + login +
         R"(", "discord_username": "name-)" + std::to_string(round) +
         R"(", "profile_text_1": "1"}, "shopify_customer": {"shopify_customer_id": "shop-1"},)"
         R"( "shopify_shipment": {"order_id": "o1"}})";
}

// The value below which `share` of `sorted` (in increasing order, not
// empty) lies.
double share_of(const std::vector<double>& sorted, double share) {
  // The index is share * size rounded down: with 10 values, 0.50 gives index 5 and 0.99 gives
  // index 9, the largest. The min keeps a share of 1.0 from pointing one past the end. An empty
  // vector makes at() throw, so callers return before that.
  return sorted.at(std::min(sorted.size() - 1,
                            static_cast<std::size_t>(share * static_cast<double>(sorted.size()))));
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Splits the rounds 0 to count - 1 among the threads by stride, so that no counter is shared:
// thread 3 of 8 takes 3, 11, 19 and so on.
int fill(std::uint16_t port, std::int64_t count) {
  constexpr int kThreads = 8;
  const Clock::time_point start = Clock::now();
  std::vector<std::jthread> threads;
  threads.reserve(kThreads);
  for (int thread = 0; thread < kThreads; ++thread) {
    // Captures by value, since `thread` changes while earlier threads are running. Each thread
    // opens its own Client, because a connection carries one blocking request at a time.
    threads.emplace_back([=] {
      Client client(port);
      for (std::int64_t round = thread; round < count; round += kThreads) {
        const std::string login =
            "fill-" + std::to_string(thread) + "-" + std::to_string(round % 2);
        if (client.send(http::verb::post, "/v1/merges", merge_body(login, round)).first != 200) {
          std::cerr << "a merge failed\n";
        }
      }
    });
  }
  // Destroying a jthread joins it, so the time printed below runs to the end of the last merge.
  threads.clear();
  std::printf("filled %lld merges in %.1f s\n", static_cast<long long>(count),
              seconds_since(start));
  return 0;
}

// Follows each page's `next` until a page comes back empty. If the server fills its pages, 2500
// entries take pages of 1000, 1000 and 500 and then an empty one: 2500 entries in 3 pages, with
// the fourth request counted in the time but not in the pages.
int throughput(std::uint16_t port) {
  Client client(port);
  std::string after;
  std::size_t entries = 0;
  std::size_t pages = 0;
  const Clock::time_point start = Clock::now();
  while (true) {
    // The first request has no `after`, which starts the read at the oldest entry.
    const auto [status, body] = client.send(
        http::verb::get, "/v1/changes?limit=1000" + (after.empty() ? "" : "&after=" + after));
    if (status != 200) {
      std::cerr << "read failed: " << status << ' ' << body << '\n';
      return 1;
    }
    const boost::json::value page = boost::json::parse(body);
    const std::size_t got = page.at("entries").as_array().size();
    if (got == 0) {
      break;
    }
    entries += got;
    ++pages;
    after = std::string(page.at("next").as_string());
  }
  const double took = seconds_since(start);
  std::printf("feed throughput: %zu entries in %zu pages in %.3f s: %.0f entries/s\n", entries,
              pages, took, static_cast<double>(entries) / took);
  return 0;
}

// Matches two clocks by version: the main thread notes when each merge was answered, the consumer
// thread notes when the entry with that version reached it, and the differences are sorted once
// both are done. Both times come from this process's steady clock, so they can be subtracted.
int latency(std::uint16_t port, int count, int interval_ms) {
  // The newest position, where the consumer starts.
  std::string head;
  {
    Client client(port);
    std::string after;
    while (true) {
      const auto [status, body] = client.send(
          http::verb::get, "/v1/changes?limit=1000" + (after.empty() ? "" : "&after=" + after));
      const boost::json::value page = boost::json::parse(body);
      // Taken before the check for an empty page, so the loop ends with the `next` of the empty
      // page as the position.
      after = std::string(page.at("next").as_string());
      if (status != 200 || page.at("entries").as_array().empty()) {
        break;
      }
    }
    head = after;
  }
  std::mutex mutex;
  std::map<std::int64_t, Clock::time_point> answered;  // version -> its 2xx
  std::map<std::int64_t, Clock::time_point> arrived;   // version -> its entry at the consumer
  // The clock's count makes the login new for this run, so the consumer can tell its own entries
  // from those of earlier runs and other writers.
  const std::string login = "latency-" + std::to_string(Clock::now().time_since_epoch().count());
  std::jthread consumer([&] {
    Client client(port);
    std::string after = head;
    while (true) {
      const auto [status, body] =
          client.send(http::verb::get, "/v1/changes?limit=1000&wait=30&after=" + after);
      // Taken before the lock and the parsing, so that neither is counted as latency.
      const Clock::time_point now = Clock::now();
      if (status != 200) {
        continue;
      }
      const boost::json::value page = boost::json::parse(body);
      after = std::string(page.at("next").as_string());
      const std::scoped_lock lock(mutex);
      for (const boost::json::value& entry : page.at("entries").as_array()) {
        if (entry.at("login").as_string() == login) {
          // emplace leaves an existing version alone, so the first arrival stands.
          arrived.emplace(entry.at("version").as_int64(), now);
        }
      }
      // Ends only once `count` different versions of this login have arrived; the join below waits
      // for that.
      if (arrived.size() >= static_cast<std::size_t>(count)) {
        return;
      }
    }
  });
  // Lets the consumer connect and start waiting before the first merge, which would otherwise
  // measure its start-up too. No entry is lost if it is slower, as it reads from `head`.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    Client client(port);
    for (int round = 0; round < count; ++round) {
      const auto [status, body] =
          client.send(http::verb::post, "/v1/merges", merge_body(login, round));
      const Clock::time_point now = Clock::now();
      if (status == 200) {
        const std::scoped_lock lock(mutex);
        answered.emplace(boost::json::parse(body).at("version").as_int64(), now);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
  }
  // From here on only this thread touches the two maps, so they are read without the lock.
  consumer.join();
  std::vector<double> millis;
  for (const auto& [version, at] : answered) {
    const auto found = arrived.find(version);
    if (found != arrived.end()) {
      // An entry that came before its 2xx was read counts as 0.
      millis.push_back(
          std::max(0.0, std::chrono::duration<double, std::milli>(found->second - at).count()));
    }
  }
  std::ranges::sort(millis);
  if (millis.empty()) {
    std::cerr << "no merge reached the consumer\n";
    return 1;
  }
  const auto at = [&](double share) { return share_of(millis, share); };
  std::printf(
      "merge 2xx -> waiting consumer over %zu merges: p50 %.2f ms, p99 %.2f ms, slowest %.2f ms\n",
      millis.size(), at(0.50), at(0.99), millis.back());
  return 0;
}

// The newest position now.
std::string newest_position(std::uint16_t port) {
  Client client(port);
  std::string after;
  while (true) {
    const auto [status, body] = client.send(
        http::verb::get, "/v1/changes?limit=1000" + (after.empty() ? "" : "&after=" + after));
    const boost::json::value page = boost::json::parse(body);
    after = std::string(page.at("next").as_string());
    if (status != 200 || page.at("entries").as_array().empty()) {
      return after;
    }
  }
}

// One consumer of the feed on its own connection, driven by its thread's
// io_context: reads with wait=30 from `after` until told to stop, noting
// when each entry of `login` reached it.
class ParkedConsumer : public std::enable_shared_from_this<ParkedConsumer> {
 public:
  // Connects synchronously, before any thread runs the context. `login` and `stop` are kept as
  // references, so both must outlive the consumer.
  ParkedConsumer(asio::io_context& context, std::uint16_t port, std::string after,
                 const std::string& login, const std::atomic<bool>& stop)
      : stream_(context), after_(std::move(after)), login_(login), stop_(stop) {
    stream_.socket().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  // Separate from the constructor because send() calls shared_from_this(), which works only once a
  // shared_ptr owns the object.
  void start() { send(); }

  // Closes the connection on its thread: the read in flight ends at once.
  void close() {
    // The socket may be in use by a handler on the context's thread, so the close is posted there
    // instead of being done by the caller. The read it cuts short completes with an error, and its
    // handler then starts nothing new.
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  // Version -> when its entry arrived.
  [[nodiscard]] const std::map<std::int64_t, Clock::time_point>& arrived() const {
    // Returns a reference to a map that take() fills on the context's thread, so read it only
    // after that thread has been joined. The same goes for answers().
    return arrived_;
  }
  [[nodiscard]] std::size_t answers() const { return answers_; }

 private:
  // First step of the cycle send, receive, take, send. Each step starts the next from its
  // completion handler, so at most one read or write is in flight. The handlers hold a shared_ptr
  // to the consumer, which keeps it alive; a set `stop_` or an error breaks the cycle and lets go
  // of it.
  void send() {
    if (stop_.load()) {
      return;
    }
    // A member and not a local, because async_write uses the request after this function has
    // returned.
    request_ = {http::verb::get, "/v1/changes?limit=1000&wait=30&after=" + after_, 11};
    request_.set(http::field::host, "127.0.0.1");
    request_.keep_alive(true);
    http::async_write(stream_, request_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (!error) {
                          self->receive();
                        }
                      });
  }

  void receive() {
    // Starts from an empty message, so that no header or body of the last answer is left in it.
    response_ = {};
    http::async_read(stream_, buffer_, response_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (!error) {
                         self->take();
                       }
                     });
  }

  // Handles one complete answer and asks for the next. The time is taken first, so that parsing
  // does not add to it.
  void take() {
    const Clock::time_point now = Clock::now();
    // Counts every answer, also those without entries and those with another status than 200.
    ++answers_;
    if (response_.result_int() == 200) {
      const boost::json::value page = boost::json::parse(response_.body());
      // Moves on only after a 200; after any other status the next request repeats the same
      // position.
      after_ = std::string(page.at("next").as_string());
      for (const boost::json::value& entry : page.at("entries").as_array()) {
        if (entry.at("login").as_string() == login_) {
          arrived_.emplace(entry.at("version").as_int64(), now);
        }
      }
    }
    send();
  }

  // One thread runs the context, so the handlers of a consumer never overlap and the members below
  // need no lock.
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response<http::string_body> response_;
  std::string after_;
  const std::string& login_;
  const std::atomic<bool>& stop_;
  std::map<std::int64_t, Clock::time_point> arrived_;
  std::size_t answers_ = 0;
};

// Spreads the consumers over four io_contexts with one thread each, so that many connections need
// few threads. The main thread meanwhile writes the merges, then stops the consumers, joins the
// threads and only then reads what they noted.
int parked(std::uint16_t port, int consumers, int seconds, int count, int interval_ms) {
  constexpr int kThreads = 4;
  const std::string head = newest_position(port);
  const std::string login = "parked-" + std::to_string(Clock::now().time_since_epoch().count());
  std::atomic<bool> stop{false};
  // Declared before `all`, so that the consumers in it are destroyed before the contexts their
  // streams use. The contexts are held by pointer because an io_context cannot be moved.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::shared_ptr<ParkedConsumer>> all;
  for (int thread = 0; thread < kThreads; ++thread) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  for (int index = 0; index < consumers; ++index) {
    // Round robin: 10 consumers give the four contexts 3, 3, 2 and 2.
    all.push_back(std::make_shared<ParkedConsumer>(
        *contexts[static_cast<std::size_t>(index % kThreads)], port, head, login, stop));
    // Queues the first write before the threads start. run() returns as soon as a context has no
    // work, so starting the threads first could end them before their consumers began. With fewer
    // than four consumers, the contexts left over end at once.
    all.back()->start();
  }
  std::vector<std::jthread> threads;
  threads.reserve(kThreads);
  for (auto& context : contexts) {
    threads.emplace_back([&context = *context] { context.run(); });
  }
  const Clock::time_point start = Clock::now();
  std::map<std::int64_t, Clock::time_point> answered;  // version -> its 2xx
  // Gives the consumers time to send their first reads, so that the line below is printed when
  // they are likely to be waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // What a script waits for before it loads the server.
  std::printf("%d consumers waiting at %s\n", consumers, head.c_str());
  // stdout is usually buffered in full when it goes to a pipe or a file, so without the flush a
  // script would not see the line in time.
  std::fflush(stdout);
  if (count > 0) {
    Client client(port);
    for (int round = 0; round < count; ++round) {
      const auto [status, body] =
          client.send(http::verb::post, "/v1/merges", merge_body(login, round));
      if (status == 200) {
        answered.emplace(boost::json::parse(body).at("version").as_int64(), Clock::now());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    // Time for the last entries to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // SECONDS is measured from `start` and includes the merges. With COUNT 100 and MS 100 the
  // merging takes at least 10 s, so a SECONDS of 5 is already past and this returns at once.
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  // Set before the closes, so that a consumer between two reads does not begin another.
  stop.store(true);
  for (const auto& consumer : all) {
    consumer->close();
  }
  // Joins the threads. Each run() returns once its consumers' cycles have ended and no handler is
  // left, and after that their results can be read without a lock.
  threads.clear();
  if (count == 0) {
    std::size_t answers = 0;
    for (const auto& consumer : all) {
      answers += consumer->answers();
    }
    std::printf("%d consumers parked for %d s: %zu answers\n", consumers, seconds, answers);
    return 0;
  }
  std::vector<double> millis;
  std::size_t missing = 0;
  // One sample for each pair of consumer and merge: 3 consumers and 10 merges give 30, and if one
  // consumer lacks 2 of them, 28 samples and 2 missing.
  for (const auto& consumer : all) {
    for (const auto& [version, at] : answered) {
      const auto found = consumer->arrived().find(version);
      if (found == consumer->arrived().end()) {
        ++missing;
        continue;
      }
      millis.push_back(
          std::max(0.0, std::chrono::duration<double, std::milli>(found->second - at).count()));
    }
  }
  std::ranges::sort(millis);
  if (millis.empty()) {
    std::cerr << "no merge reached a consumer\n";
    return 1;
  }
  const auto at = [&](double share) { return share_of(millis, share); };
  std::printf(
      "merge 2xx -> each of %d parked consumers over %zu merges: p50 %.2f ms, p99 %.2f ms, "
      "slowest %.2f ms, %zu never seen\n",
      consumers, answered.size(), at(0.50), at(0.99), millis.back(), missing);
  return 0;
}

}  // namespace

// Picks the mode by its name and its exact number of arguments; anything else prints the usage and
// exits with 2. A failed run exits with 1, as does an exception on this thread, such as stoi's for
// an argument that is no number.
int main(int argc, char** argv) {
  const std::span<char*> all(argv, static_cast<std::size_t>(argc));
  // Skips the program's name; the min covers an argc of 0, where there is nothing to skip.
  const std::vector<std::string_view> arguments(all.begin() + std::min(argc, 1), all.end());
  try {
    if (arguments.size() == 3 && arguments[0] == "fill") {
      return fill(static_cast<std::uint16_t>(std::stoi(std::string(arguments[1]))),
                  std::stoll(std::string(arguments[2])));
    }
    if (arguments.size() == 2 && arguments[0] == "throughput") {
      return throughput(static_cast<std::uint16_t>(std::stoi(std::string(arguments[1]))));
    }
    if (arguments.size() == 4 && arguments[0] == "latency") {
      return latency(static_cast<std::uint16_t>(std::stoi(std::string(arguments[1]))),
                     std::stoi(std::string(arguments[2])), std::stoi(std::string(arguments[3])));
    }
    if (arguments.size() == 6 && arguments[0] == "parked") {
      const auto number = [&](std::size_t index) {
        return std::stoi(std::string(arguments[index]));
      };
      return parked(static_cast<std::uint16_t>(number(1)), number(2), number(3), number(4),
                    number(5));
    }
  } catch (const std::exception& error) {
    std::cerr << "feed_bench: " << error.what() << '\n';
    return 1;
  }
  std::cerr << "usage: feed_bench fill PORT COUNT | throughput PORT | latency PORT COUNT MS | "
               "parked PORT CONSUMERS SECONDS COUNT MS\n";
  return 2;
}
