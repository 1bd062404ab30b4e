// A hostile client against the running program: framing that could smuggle a
// request, HEAD, Host and the target's form, bytes that never end, limits at
// their exact edge, slow clients by the thousand, and the drain on SIGTERM.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/prometheus_text.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

using ::testing::HasSubstr;

// The parts one after another.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string whole;
  for (const std::string_view part : parts) {
    whole += part;
  }
  return whole;
}

// `size` in hexadecimal, as a chunk line gives it.
std::string hex(std::size_t size) {
  std::ostringstream text;
  text << std::hex << size;
  return text.str();
}

std::string merge_request(std::string_view login) {
  const std::string body = merge_body(login);
  return "POST /v1/merges HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(RecipientdFraming, TransferEncodingOtherThanOneChunkedIsRefusedAndCloses) {
  ServerProcess server;
  // A merge hidden in the body: were the body taken as empty, it would be
  // read as a second request.
  const std::string hidden = merge_request("smuggled");
  for (const std::string coding :
       {"gzip", "chunked, identity", "xchunked", "identity", "gzip, chunked", "chunked, chunked"}) {
    Connection connection(server.port());
    ASSERT_TRUE(connection.send(
        joined({"POST /v1/merges HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ", coding, "\r\n\r\n",
                hidden})));
    const Reply reply = connection.receive();
    EXPECT_EQ(reply.status, 400U) << coding;
    EXPECT_THAT(reply.error_message(), HasSubstr("Transfer-Encoding")) << coding;
    EXPECT_EQ(reply.header("connection"), "close") << coding;
    EXPECT_TRUE(connection.closed_by_peer(5)) << coding;
    EXPECT_EQ(connection.pending(), "") << coding << ": a second answer";
  }
  // Two Transfer-Encoding fields, and one beside a Content-Length.
  for (const std::string header : {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
                                   "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"}) {
    const Reply reply = exchange_raw(
        server.port(), "POST /v1/merges HTTP/1.1\r\nHost: x\r\n" + header + "\r\n0\r\n\r\n");
    EXPECT_EQ(reply.status, 400U) << header;
  }
  EXPECT_EQ(request(server.port(), "GET", "/v1/recipients/smuggled").status, 404U);
  // A plain chunked body is read as one.
  const std::string body = merge_body("chunked");
  const Reply chunked = exchange_raw(
      server.port(),
      joined({"POST /v1/merges HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n",
              hex(body.size()), "\r\n", body, "\r\n0\r\n\r\n"}));
  EXPECT_EQ(chunked.status, 200U) << chunked.body;
}

// HTTP/1.0 has no chunked coding: a Transfer-Encoding there leaves the
// body's end unclear (a proxy of 1.0 reads to the close), so it is refused,
// and the merge hidden behind it is never read as a request.
TEST(RecipientdFraming, TransferEncodingInAnHttp10RequestIsRefusedAndCloses) {
  ServerProcess server;
  const std::string hidden = merge_request("smuggled");
  for (const std::string coding : {"chunked", "Chunked", " chunked "}) {
    Connection connection(server.port());
    ASSERT_TRUE(connection.send(
        joined({"POST /v1/merges HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: ", coding,
                "\r\n\r\n0\r\n\r\n", hidden})));
    const Reply reply = connection.receive();
    EXPECT_EQ(reply.status, 400U) << coding;
    EXPECT_THAT(reply.error_message(), HasSubstr("HTTP/1.0")) << coding;
    EXPECT_TRUE(connection.closed_by_peer(5)) << coding;
    EXPECT_EQ(connection.pending(), "") << coding << ": a second answer";
  }
  EXPECT_EQ(request(server.port(), "GET", "/v1/recipients/smuggled").status, 404U);
}

TEST(RecipientdFraming, HeadAnswersAsGetWithoutABody) {
  ServerProcess server;
  ASSERT_EQ(exchange_raw(server.port(), merge_request("octocat")).status, 200U);
  Connection connection(server.port());
  for (const std::string target : {"/healthz", "/readyz", "/metrics", "/v1/recipients/octocat",
                                   "/v1/recipients/octocat/conflict-notes", "/v1/recipients/nobody",
                                   "/v2/none", "/v1/merges"}) {
    const Reply get = request(server.port(), "GET", target);
    ASSERT_TRUE(connection.send("HEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    const Reply head = connection.receive(10, true);
    EXPECT_EQ(head.status, get.status) << target;
    EXPECT_EQ(head.body, "") << target;
    if (target != "/metrics") {  // the metrics move between the two
      EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size())) << target;
    }
    // Nothing stray after the header: the next answer on the connection is whole.
    ASSERT_TRUE(connection.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    const Reply next = connection.receive();
    EXPECT_EQ(next.status, 200U) << "after HEAD " << target;
    EXPECT_EQ(next.body, R"({"status":"ok"})") << "after HEAD " << target;
  }
  EXPECT_EQ(request(server.port(), "POST", "/healthz").header("allow"), "GET, HEAD");
}

TEST(RecipientdFraming, HostIsRequiredInHttp11AndAbsoluteTargetsAreServed) {
  ServerProcess server;
  const Reply no_host = exchange_raw(server.port(), "GET /healthz HTTP/1.1\r\n\r\n");
  EXPECT_EQ(no_host.status, 400U);
  EXPECT_THAT(no_host.error_message(), HasSubstr("Host"));
  EXPECT_EQ(
      exchange_raw(server.port(), "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n").status,
      400U);
  EXPECT_EQ(exchange_raw(server.port(), "GET /healthz HTTP/1.0\r\n\r\n").status, 200U);
  for (const std::string target :
       {"http://127.0.0.1/healthz", "HTTP://example.test:8080/healthz?x=1", "https://h/healthz"}) {
    const Reply reply =
        exchange_raw(server.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(reply.status, 200U) << target;
  }
  // An absolute target without a path is served as "/", the console's page.
  const Reply root = exchange_raw(server.port(), "GET http://h HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(root.status, 200U);
  EXPECT_EQ(root.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(exchange_raw(server.port(), "GET http://h/nowhere HTTP/1.1\r\nHost: h\r\n\r\n").status,
            404U);
}

TEST(RecipientdFraming, EndlessChunkExtensionsAndTrailersHitTheHeaderLimit) {
  ServerProcess server({"--header-limit", "1024"});
  const std::string head =
      "POST /v1/merges HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string megabyte(std::size_t{1024} * 1024, 'a');
  struct Case {
    std::string name;
    std::string bytes;
  };
  for (const Case& endless :
       {Case{.name = "extension", .bytes = joined({head, "2;", megabyte})},
        Case{.name = "extensions over chunks",
             .bytes = head +
                      [&] {
                        std::string chunks;
                        for (int index = 0; index < 200; ++index) {
                          chunks += "1;";
                          chunks += std::string(20, 'e');
                          chunks += "\r\n{\r\n";
                        }
                        return chunks;
                      }()},
        Case{.name = "trailer", .bytes = joined({head, "1\r\n{\r\n0\r\nX-Trailer: ", megabyte})}}) {
    Connection connection(server.port());
    connection.send(endless.bytes);  // the server may close before it all went
    const Reply reply = connection.receive();
    EXPECT_EQ(reply.status, 431U) << endless.name;
    EXPECT_EQ(reply.error_kind(), "RequestHeaderFieldsTooLarge") << endless.name;
  }
  EXPECT_EQ(request(server.port(), "GET", "/healthz").status, 200U);
}

// A request whose line and header take exactly `bytes`.
std::string header_of(std::size_t bytes) {
  const std::string start = "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(bytes - start.size() - end.size(), 'p') + end;
}

// A merge body of exactly `bytes`, padded with blanks.
std::string body_of(std::size_t bytes) {
  const std::string body = merge_body("edge");
  return body + std::string(bytes - body.size(), ' ');
}

TEST(RecipientdLimits, BodyAndHeaderOfExactlyTheLimitPassAndOneByteMoreFails) {
  ServerProcess server({"--header-limit", "512", "--body-limit", "300"});
  EXPECT_EQ(exchange_raw(server.port(), header_of(512)).status, 200U);
  const Reply over = exchange_raw(server.port(), header_of(513));
  EXPECT_EQ(over.status, 431U);
  EXPECT_THAT(over.error_message(), HasSubstr("512"));
  EXPECT_EQ(request(server.port(), "POST", "/v1/merges", body_of(300)).status, 200U);
  const Reply too_long = request(server.port(), "POST", "/v1/merges", body_of(301));
  EXPECT_EQ(too_long.status, 413U);
  EXPECT_THAT(too_long.error_message(), HasSubstr("300"));
  // The same body chunked: the limit counts the body's bytes, not its framing.
  for (const auto& [bytes, status] : {std::pair{300, 200U}, std::pair{301, 413U}}) {
    const std::string body = body_of(static_cast<std::size_t>(bytes));
    const std::string half = body.substr(0, 150);
    const std::string rest = body.substr(150);
    const Reply reply = exchange_raw(
        server.port(),
        joined({"POST /v1/merges HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n96\r\n",
                half, "\r\n", hex(rest.size()), "\r\n", rest, "\r\n0\r\n\r\n"}));
    EXPECT_EQ(reply.status, status) << bytes << " bytes chunked";
  }
}

// The soft limit of open files of this process while it lives.
class SoftFileLimit {
 public:
  explicit SoftFileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit changed = saved_;
    changed.rlim_cur = std::min(soft, saved_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &changed);
  }
  SoftFileLimit(const SoftFileLimit&) = delete;
  SoftFileLimit& operator=(const SoftFileLimit&) = delete;
  SoftFileLimit(SoftFileLimit&&) = delete;
  SoftFileLimit& operator=(SoftFileLimit&&) = delete;
  ~SoftFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(RecipientdSlowClients, ANewClientIsServedWhileThousandsSendOneByteAtATime) {
  constexpr int kSlow = 1100;
  std::optional<ServerProcess> server;
  {
    // The server starts with a common default soft limit and raises it.
    const SoftFileLimit common(1024);
    // Slow connections give up only after the header timeout: a server that
    // serves a new client only once a slot frees that way answers it after
    // 30 s, far beyond the bound below.
    server.emplace(std::vector<std::string>{"--max-connections", "1000", "--threads", "2",
                                            "--header-timeout", "30", "--read-timeout", "30"});
  }
  const SoftFileLimit enough(kSlow + 256);
  std::vector<Connection> slow;
  slow.reserve(kSlow);
  for (int index = 0; index < kSlow; ++index) {
    slow.emplace_back(server->port());
    slow.back().send("G");
  }
  // The attack under way: every slow connection accepted (or given up).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Rounds of one more byte each, a new client at each round.
  const std::string line = "ET /healthz HTTP/1.1\r\nHost: x\r\n";
  for (std::size_t round = 0; round < 3; ++round) {
    for (Connection& connection : slow) {
      connection.send(line.substr(round, 1));
    }
    const auto began = std::chrono::steady_clock::now();
    const Reply health = request(server->port(), "GET", "/healthz");
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(health.status, 200U) << "round " << round;
    // Generous for a loaded machine (this is no speed test), and far below
    // the wait of a server that starves new clients.
    EXPECT_LT(took, std::chrono::seconds(5))
        << "round " << round << ": "
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  slow.clear();
  EXPECT_EQ(server->stop(SIGTERM), 0) << server->error_output();
}

TEST(RecipientdSlowClients, AHeaderThatTrickles) {
  ServerProcess server({"--header-timeout", "0.5", "--read-timeout", "30"});
  Connection slow(server.port());
  ASSERT_TRUE(slow.send("GET /healthz HTTP/1.1\r\n"));
  const auto began = std::chrono::steady_clock::now();
  const Reply reply = slow.receive(10);
  EXPECT_EQ(reply.status, 408U);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST(RecipientdSlowClients, MoreConnectionsThanTheHardFileLimitAllowsRefuseToStart) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 90'000) {
    GTEST_SKIP() << "the hard open-file limit allows 100000 connections";
  }
  const Finished run = run_program({"--listen", "127.0.0.1:0", "--max-connections", "100000"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("--max-connections needs"));
  EXPECT_THAT(run.err, HasSubstr("hard limit"));
}

TEST(RecipientdDrain, RequestsOnIdleConnectionsDuringTheDrainAreAnswered) {
  ServerProcess server;
  std::vector<Connection> idle;
  for (int index = 0; index < 5; ++index) {
    idle.emplace_back(server.port());
    ASSERT_TRUE(idle.back().send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(idle.back().receive().status, 200U);
  }
  server.signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (Connection& connection : idle) {
    ASSERT_TRUE(connection.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    const Reply reply = connection.receive();
    EXPECT_EQ(reply.status, 200U);
    EXPECT_EQ(reply.header("connection"), "close");
  }
  EXPECT_EQ(server.stop(0), 0) << server.error_output();
}

TEST(RecipientdDrain, TheDrainTimeoutBoundsAClientThatNeverFinishes) {
  ServerProcess server({"--drain-timeout", "1", "--read-timeout", "60", "--header-timeout", "60"});
  Connection half_header(server.port());
  ASSERT_TRUE(half_header.send("GET /healthz HTTP/1.1\r\nHost:"));
  Connection half_body(server.port());
  ASSERT_TRUE(
      half_body.send("POST /v1/merges HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(SIGTERM, 10), 0) << server.error_output();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// The value of the one sample of `family` whose labels include `labels`.
double sample_of(const std::map<std::string, Family>& families, const std::string& family,
                 const std::map<std::string, std::string>& labels) {
  const auto found = families.find(family);
  if (found == families.end()) {
    ADD_FAILURE() << family << " missing";
    return -1;
  }
  for (const Sample& sample : found->second.samples) {
    if (std::ranges::all_of(labels, [&](const auto& label) {
          return sample.labels.contains(label.first) &&
                 sample.labels.at(label.first) == label.second;
        })) {
      return sample.value;
    }
  }
  ADD_FAILURE() << family << " has no sample with the labels asked";
  return -1;
}

TEST(RecipientdMetrics, StrictPrometheusTextWithConnectionsRefusalsAndProcess) {
  ServerProcess server({"--body-limit", "10"});
  ASSERT_EQ(request(server.port(), "POST", "/v1/merges", merge_body("octocat")).status, 413U);
  ASSERT_EQ(exchange_raw(server.port(), "GET /healthz HTTP/1.1\r\n\r\n").status, 400U);
  // A HEAD (this client waits for a body that never comes, so reads no answer).
  ASSERT_EQ(request(server.port(), "HEAD", "/healthz").status, 0U);
  Connection open(server.port());
  ASSERT_TRUE(open.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(open.receive().status, 200U);
  const Reply metrics = request(server.port(), "GET", "/metrics");
  ASSERT_EQ(metrics.status, 200U);
  const auto parsed = parse_prometheus_text(metrics.body);
  ASSERT_TRUE(parsed.has_value()) << parsed.error() << "\n" << metrics.body;
  const auto& families = *parsed;
  EXPECT_EQ(sample_of(families, "recipientd_refusals_total", {{"reason", "body_limit"}}), 1);
  EXPECT_EQ(sample_of(families, "recipientd_refusals_total", {{"reason", "bad_request"}}), 1);
  EXPECT_EQ(sample_of(families, "recipientd_requests_total",
                      {{"route", "healthz"}, {"method", "GET"}, {"status", "200"}}),
            1);
  EXPECT_EQ(sample_of(families, "recipientd_requests_total",
                      {{"route", "healthz"}, {"method", "HEAD"}, {"status", "200"}}),
            1);
  EXPECT_GE(sample_of(families, "recipientd_open_connections", {}), 2);    // this one and `open`
  EXPECT_EQ(sample_of(families, "recipientd_requests_in_flight", {}), 1);  // this request
  EXPECT_EQ(sample_of(families, "recipientd_build_info", {}), 1);
  EXPECT_GT(sample_of(families, "process_resident_memory_bytes", {}), 0);
  EXPECT_GT(sample_of(families, "process_open_fds", {}), 2);
  EXPECT_GE(sample_of(families, "process_cpu_seconds_total", {}), 0);
  // The buckets reach past the longest timeout.
  double top = 0;
  for (const Sample& sample : families.at("recipientd_request_duration_seconds").samples) {
    if (sample.labels.contains("le") && sample.labels.at("le") != "+Inf") {
      top = std::max(top, std::stod(sample.labels.at("le")));
    }
  }
  EXPECT_GT(top, 10.0);
  // No label holds a login or a path.
  EXPECT_EQ(metrics.body.find("octocat"), std::string::npos);
}

TEST(RecipientdMetrics, TheParserRefusesWhatIsNotPrometheusText) {
  for (const std::string bad :
       {"x 1", "# TYPE x counter\nx{a=b} 1\n", "# TYPE x counter\nx -1\n",
        "# TYPE x counter\nx 1\nx 1\n", "# TYPE x gauge\n# TYPE x gauge\nx 1\n", "y 1\n",
        "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_count 1\n",
        "# TYPE x gauge\nx{a=\"\\q\"} 1\n", "# TYPE x gauge\nx one\n"}) {
    EXPECT_FALSE(parse_prometheus_text(bad).has_value()) << bad;
  }
  EXPECT_TRUE(
      parse_prometheus_text("# HELP x An x.\n# TYPE x gauge\nx{a=\"\\\"\"} 1.5\n").has_value());
}

}  // namespace
}  // namespace recipientd::testing
