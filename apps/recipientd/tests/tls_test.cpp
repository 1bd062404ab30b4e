// HTTPS: the routes over TLS 1.2 and 1.3 with a certificate made for the
// test, nothing older, only forward-secret AEAD suites in the server's
// order, Strict-Transport-Security on every answer, the certificate read
// again on SIGHUP, and clients that speak plain HTTP, break or stall the
// handshake dropped, or shed at the connection limit, without holding up
// anyone else.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/prometheus_text.hpp"
#include "support/server_process.hpp"
#include "support/test_certificate.hpp"
#include "support/tls_client.hpp"
#include "support/tls_probe.hpp"

namespace recipientd::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Writes `text` to `path` whole under another name and renames it, as a
// certificate tool would: a reload never sees half a file.
void replace_file(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  std::ofstream(part, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::rename(part, path);
}

// The value of the sample `name` (with `label`="`value`" when given) in the
// server's /metrics, or -1.
double metric(std::uint16_t port, const std::string& ca, const std::string& name,
              const std::string& label = {}, const std::string& value = {}) {
  const Reply metrics = tls_request(port, ca, "GET", "/metrics");
  const auto families = parse_prometheus_text(metrics.body);
  if (!families) {
    return -1;
  }
  for (const auto& [family_name, family] : *families) {
    for (const Sample& sample : family.samples) {
      if (sample.name == name &&
          (label.empty() || (sample.labels.contains(label) && sample.labels.at(label) == value))) {
        return sample.value;
      }
    }
  }
  return -1;
}

// Gives each test its own certificate and key: GoogleTest builds a new fixture object for every
// test, and the member removes its folder when that object goes.
class RecipientdTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so a missing openssl is
    // reported once and not as a series of failed handshakes.
    ASSERT_TRUE(certificate_.made()) << "openssl could not make a certificate";
  }

  [[nodiscard]] const TestCertificate& certificate() const { return certificate_; }
  [[nodiscard]] std::vector<std::string> tls_arguments() const {
    return {"--tls-cert", certificate_.certificate(), "--tls-key", certificate_.key()};
  }

 private:
  TestCertificate certificate_;
};

TEST_F(RecipientdTls, RoutesAnswerOverTls12And13) {
  ServerProcess server(tls_arguments());
  const std::string& ca = certificate().certificate();
  // The requests below read the recipient this merge creates, so a failure here ends the test.
  const Reply merged = tls_request(server.port(), ca, "POST", "/v1/merges", merge_body("octocat"));
  ASSERT_EQ(merged.status, 200U) << merged.body;
  EXPECT_EQ(merged.json().at("version"), 1);
  for (const TlsVersions versions : {TlsVersions::Only12, TlsVersions::Only13}) {
    const Reply snapshot =
        tls_request(server.port(), ca, "GET", "/v1/recipients/octocat", {}, versions);
    EXPECT_EQ(snapshot.status, 200U);
    // The entity tag is the version in double quotes, so version 1 arrives as "1" with its quotes.
    EXPECT_EQ(snapshot.header("etag"), "\"1\"");
    EXPECT_EQ(snapshot.json().at("display_name"), "octo");
  }
  const Reply head = tls_request(server.port(), ca, "HEAD", "/v1/recipients/octocat");
  EXPECT_EQ(head.status, 200U);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(tls_request(server.port(), ca, "GET", "/v1/recipients/octocat/conflict-notes").body,
            "[]");
  EXPECT_EQ(tls_request(server.port(), ca, "PUT", "/v1/links/link-1",
                        R"({"link_id": "link-1", "recipient_key": "octocat", "stamp": 1})")
                .status,
            200U);
  EXPECT_EQ(tls_request(server.port(), ca, "GET", "/v1/recipients/nobody").status, 404U);
  EXPECT_EQ(tls_request(server.port(), ca, "GET", "/healthz").body, R"({"status":"ok"})");
}

TEST_F(RecipientdTls, NothingOlderThanTls12IsServed) {
  ServerProcess server(tls_arguments());
  // Status 0 stands for a failed exchange, which a server that is down would give too. The second
  // request, with the same certificate and the default versions, shows that the server is up and
  // that the version made the difference.
  EXPECT_EQ(tls_request(server.port(), certificate().certificate(), "GET", "/healthz", {},
                        TlsVersions::Only11)
                .status,
            0U);
  EXPECT_EQ(tls_request(server.port(), certificate().certificate(), "GET", "/healthz").status,
            200U);
}

TEST_F(RecipientdTls, PlainBrokenAndStalledHandshakesAreDroppedWithoutHoldingUpOthers) {
  std::vector<std::string> arguments = tls_arguments();
  // With a single thread, a handshake that blocked it would also block the good request below. The
  // half-second timeout lets the stalled connection end well within the 5 seconds the test waits.
  arguments.insert(arguments.end(), {"--header-timeout", "0.5", "--threads", "1"});
  ServerProcess server(arguments);
  const std::string& ca = certificate().certificate();
  // Plain HTTP to the TLS port: no HTTP answer, the connection dropped.
  Connection plain(server.port());
  ASSERT_TRUE(plain.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(plain.closed_by_peer(5));
  EXPECT_THAT(plain.pending(), ::testing::Not(HasSubstr("200")));
  // A broken handshake: a TLS record header followed by garbage.
  Connection broken(server.port());
  // The length is passed because the text holds a zero byte, where a plain C string would end: 5
  // header bytes and 15 of garbage make 20. The header announces a record of 5 bytes.
  ASSERT_TRUE(broken.send(std::string("\x16\x03\x01\x00\x05garbage-garbage", 20)));
  EXPECT_TRUE(broken.closed_by_peer(5));
  // A stalled handshake holds no one up, and is closed at its deadline.
  Connection stalled(server.port());
  // Three of the five bytes of a record header, so the server has to go on waiting for the rest.
  ASSERT_TRUE(stalled.send(std::string("\x16\x03\x01", 3)));
  // This request must come before the wait for the stalled connection to close, since it has to be
  // answered while that one is still pending.
  EXPECT_EQ(tls_request(server.port(), ca, "GET", "/healthz").status, 200U);
  EXPECT_TRUE(stalled.closed_by_peer(5));
  const Reply metrics = tls_request(server.port(), ca, "GET", "/metrics");
  // The three are the plain, the broken and the stalled connection. The metrics are read after all
  // of them were closed, or the count could still be short; the successful handshakes add nothing
  // to it.
  EXPECT_THAT(metrics.body, HasSubstr("recipientd_refusals_total{reason=\"tls_handshake\"} 3"));
}

// Versions older than TLS 1.2 are refused as versions (the protocol_version
// alert), not for want of a common suite: the server's minimum is TLS 1.2
// whatever the suites.
TEST_F(RecipientdTls, Tls10And11AreRefusedForTheirVersion) {
  ServerProcess server(tls_arguments());
  for (const int version : {TLS1_VERSION, TLS1_1_VERSION}) {
    const TlsOutcome outcome =
        probe_tls(server.port(), TlsOffer{.min_version = version, .max_version = version});
    EXPECT_FALSE(outcome.established) << version << ": " << outcome.cipher;
    EXPECT_EQ(outcome.alert, SSL_AD_PROTOCOL_VERSION) << version;
  }
  const TlsOutcome modern = probe_tls(
      server.port(), TlsOffer{.min_version = TLS1_2_VERSION, .max_version = TLS1_3_VERSION});
  EXPECT_TRUE(modern.established);
  EXPECT_EQ(modern.protocol, "TLSv1.3");
}

// Every TLS 1.2 suite the client knows, offered one at a time: only ECDHE
// with AEAD ciphers is accepted, those the certificate's key can sign for.
// Offered all at once in the reverse order, the server's first choice wins.
// TLS 1.3 keeps OpenSSL's three default suites.
TEST(RecipientdTlsSuites, Tls12OnlyEcdheWithAeadInTheServersOrder) {
  struct Case {
    KeyKind kind;
    std::set<std::string> accepted;
    std::string preferred;
  };
  const std::vector<Case> cases{
      {KeyKind::Ec,
       {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
        "ECDHE-ECDSA-CHACHA20-POLY1305"},
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {KeyKind::Rsa,
       {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384",
        "ECDHE-RSA-CHACHA20-POLY1305"},
       "ECDHE-RSA-AES128-GCM-SHA256"},
  };
  const std::vector<std::string> every = every_tls12_suite();
  ASSERT_GT(every.size(), 20U);
  for (const Case& each : cases) {
    const TestCertificate certificate(each.kind);
    ASSERT_TRUE(certificate.made());
    ServerProcess server({"--tls-cert", certificate.certificate(), "--tls-key", certificate.key()});
    std::set<std::string> accepted;
    for (const std::string& suite : every) {
      const TlsOutcome outcome = probe_tls(
          server.port(),
          TlsOffer{.min_version = TLS1_2_VERSION, .max_version = TLS1_2_VERSION, .ciphers = suite});
      if (outcome.established) {
        EXPECT_EQ(outcome.cipher, suite);
        accepted.insert(outcome.cipher);
      }
    }
    EXPECT_EQ(accepted, each.accepted) << certificate.certificate();
    std::string reversed;
    for (auto suite = every.rbegin(); suite != every.rend(); ++suite) {
      reversed += (reversed.empty() ? "" : ":") + *suite;
    }
    const TlsOutcome chosen = probe_tls(server.port(), TlsOffer{.min_version = TLS1_2_VERSION,
                                                                .max_version = TLS1_2_VERSION,
                                                                .ciphers = reversed});
    EXPECT_EQ(chosen.cipher, each.preferred);
    for (const std::string suite :
         {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"}) {
      const TlsOutcome outcome = probe_tls(server.port(), TlsOffer{.min_version = TLS1_3_VERSION,
                                                                   .max_version = TLS1_3_VERSION,
                                                                   .tls13_suites = suite});
      EXPECT_EQ(outcome.cipher, suite);
    }
  }
}

// Under TLS every answer, the server's own refusals too, tells browsers to
// come back over HTTPS only; plain HTTP says nothing of it, and the option
// means nothing there.
TEST_F(RecipientdTls, StrictTransportSecurityOnEveryAnswerUnderTlsOnly) {
  const std::string& ca = certificate().certificate();
  {
    ServerProcess server(tls_arguments());
    for (const std::string target : {"/healthz", "/v1/recipients/nobody", "/console/console.css"}) {
      EXPECT_EQ(tls_request(server.port(), ca, "GET", target).header("strict-transport-security"),
                "max-age=31536000")
          << target;
    }
    EXPECT_EQ(tls_request(server.port(), ca, "POST", "/v1/merges", "{")
                  .header("strict-transport-security"),
              "max-age=31536000");
  }
  {
    std::vector<std::string> arguments = tls_arguments();
    arguments.insert(arguments.end(), {"--hsts-max-age", "600"});
    ServerProcess server(arguments);
    EXPECT_EQ(tls_request(server.port(), ca, "GET", "/healthz").header("strict-transport-security"),
              "max-age=600");
  }
  ServerProcess plain;
  const Reply answer = request(plain.port(), "GET", "/healthz");
  EXPECT_EQ(answer.status, 200U);
  EXPECT_FALSE(answer.headers.contains("strict-transport-security"));
  const Finished refused = run_program({"--listen", "127.0.0.1:0", "--hsts-max-age", "600"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, HasSubstr("--hsts-max-age needs --tls-cert"));
}

// SIGHUP reads the certificate and key again: new connections see the new
// certificate while an open one goes on with the old; files that cannot be
// used leave the certificate in force, and the log says so without showing
// a key.
TEST_F(RecipientdTls, SighupReloadsTheCertificateAndKeepsItWhenTheNewFilesAreBad) {
  const TestCertificate renewed;
  const TestCertificate other;
  ASSERT_TRUE(renewed.made() && other.made());
  const std::filesystem::path folder =
      std::filesystem::path(certificate().certificate()).parent_path();
  const std::string live_certificate = (folder / "live-cert.pem").string();
  const std::string live_key = (folder / "live-key.pem").string();
  replace_file(live_certificate, file_text(certificate().certificate()));
  replace_file(live_key, file_text(certificate().key()));
  ServerProcess server({"--tls-cert", live_certificate, "--tls-key", live_key});
  const std::string& first = certificate().certificate();
  TlsConnection kept(server.port(), first);
  ASSERT_TRUE(kept.open());
  ASSERT_EQ(kept.request("GET", "/healthz").status, 200U);

  replace_file(live_certificate, file_text(renewed.certificate()));
  replace_file(live_key, file_text(renewed.key()));
  server.signal(SIGHUP);
  ASSERT_TRUE(log_shows(server, "TLS certificate reloaded")) << server.error_output();
  EXPECT_TRUE(TlsConnection(server.port(), renewed.certificate()).open());
  EXPECT_FALSE(TlsConnection(server.port(), first).open());
  EXPECT_EQ(kept.request("GET", "/healthz").status, 200U);

  struct BadFiles {
    std::string certificate;
    std::string key;
    std::string named;  // the file the log names
  };
  const std::vector<BadFiles> bad{
      {"not a certificate\n", file_text(renewed.key()), live_certificate},
      {file_text(renewed.certificate()), "not a key\n", live_key},
      {file_text(renewed.certificate()), file_text(other.key()), live_key},
  };
  std::size_t refusals = 0;
  for (const BadFiles& files : bad) {
    replace_file(live_certificate, files.certificate);
    replace_file(live_key, files.key);
    server.signal(SIGHUP);
    ASSERT_TRUE(log_shows(server, "TLS certificate not reloaded", ++refusals))
        << server.error_output();
    EXPECT_TRUE(TlsConnection(server.port(), renewed.certificate()).open()) << files.named;
    EXPECT_EQ(kept.request("GET", "/healthz").status, 200U);
  }
  const std::string log = server.error_output();
  EXPECT_THAT(log, HasSubstr(live_certificate));
  EXPECT_THAT(log, Not(HasSubstr("PRIVATE KEY")));
  for (const TestCertificate* pair : {&certificate(), &renewed, &other}) {
    const std::string key = file_text(pair->key());
    // The key's base64 lines, none of which may reach the log.
    for (std::size_t start = key.find('\n') + 1, end = key.find('\n', start);
         end != std::string::npos && key.compare(start, 5, "-----") != 0;
         start = end + 1, end = key.find('\n', start)) {
      EXPECT_THAT(log, Not(HasSubstr(key.substr(start, end - start))));
    }
  }
}

// Connections stalled in their handshake count against --max-connections and
// are shed, the one waiting longest first, like connections waiting for a
// header: 3,000 of them, held far longer than any timeout would close them,
// leave the server at its limit and a new client served.
TEST_F(RecipientdTls, StalledHandshakesAreShedAtTheConnectionLimit) {
  constexpr std::size_t kStalled = 3000;
  constexpr std::size_t kLimit = 64;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kStalled + 256) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, kStalled + 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  if (files.rlim_cur < kStalled + 256) {
    GTEST_SKIP() << "the open-file limit (" << files.rlim_cur << ") is below " << kStalled + 256;
  }
  std::vector<std::string> arguments = tls_arguments();
  arguments.insert(arguments.end(), {"--max-connections", std::to_string(kLimit), "--threads", "2",
                                     "--header-timeout", "60", "--read-timeout", "60"});
  ServerProcess server(arguments);
  const std::string& ca = certificate().certificate();
  std::vector<std::unique_ptr<Connection>> stalled;
  stalled.reserve(kStalled);
  for (std::size_t count = 0; count < kStalled; ++count) {
    auto connection = std::make_unique<Connection>(server.port());
    // The start of a TLS record, and nothing more.
    ASSERT_TRUE(connection->send(std::string("\x16\x03\x01", 3))) << count;
    stalled.push_back(std::move(connection));
  }
  const Reply served = tls_request(server.port(), ca, "GET", "/healthz");
  EXPECT_EQ(served.status, 200U);
  // Every connection accepted past the limit shed one; the sheds run on the
  // connections' own threads, so the gauge may take a moment to settle.
  const double want_shed = static_cast<double>(kStalled + 1 - kLimit);
  double open = -1;
  double shed = -1;
  for (int attempt = 0; attempt < 200; ++attempt) {
    open = metric(server.port(), ca, "recipientd_open_connections");
    shed = metric(server.port(), ca, "recipientd_refusals_total", "reason", "shed");
    if (open <= static_cast<double>(kLimit) && shed >= want_shed) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(open, static_cast<double>(kLimit));
  EXPECT_GE(shed, want_shed);
  EXPECT_EQ(metric(server.port(), ca, "recipientd_refusals_total", "reason", "tls_handshake"), 0);
  EXPECT_TRUE(stalled.front()->closed_by_peer(5));
  EXPECT_FALSE(stalled.back()->closed_by_peer(0));
}

TEST_F(RecipientdTls, ACertificateWithoutItsKeyIsRefusedAtStart) {
  // A certificate alone is an error in the arguments, with status 2 and a message naming the
  // absent option. Below, both options are given but the key file does not exist, which ends with
  // status 1.
  const Finished alone = run_program({"--tls-cert", certificate().certificate()});
  EXPECT_EQ(alone.status, 2);
  EXPECT_THAT(alone.err, HasSubstr("--tls-key"));
  const Finished missing =
      run_program({"--listen", "127.0.0.1:0", "--tls-cert", certificate().certificate(),
                   "--tls-key", "/nonexistent/key.pem"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("TLS key file"));
}

}  // namespace
}  // namespace recipientd::testing
