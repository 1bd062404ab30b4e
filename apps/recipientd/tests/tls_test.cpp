// HTTPS: the routes over TLS 1.2 and 1.3 with a certificate made for the
// test, nothing older, and clients that speak plain HTTP, break or stall the
// handshake dropped without holding up anyone else.
#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/test_certificate.hpp"
#include "support/tls_client.hpp"

namespace recipientd::testing {
namespace {

using ::testing::HasSubstr;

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
