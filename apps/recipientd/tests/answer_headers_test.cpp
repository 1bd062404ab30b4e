// The header fields every answer carries whatever its route: API answers,
// the server's own refusals among them, are read as the type they name and
// kept by no cache; the console's files keep the caching their route gives
// them.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

TEST(RecipientdAnswerHeaders, ApiAnswersAreNotSniffedOrStored) {
  ServerProcess server;
  struct Case {
    std::string name;
    Reply reply;
    unsigned status;
  };
  const std::vector<Case> cases{
      {"merge", request(server.port(), "POST", "/v1/merges", merge_body("octocat")), 200},
      {"snapshot", request(server.port(), "GET", "/v1/recipients/octocat"), 200},
      {"not found", request(server.port(), "GET", "/v1/recipients/nobody"), 404},
      {"bad body", request(server.port(), "POST", "/v1/merges", "{"), 400},
      {"health", request(server.port(), "GET", "/healthz"), 200},
      {"metrics", request(server.port(), "GET", "/metrics"), 200},
      {"no route", request(server.port(), "GET", "/v2/none"), 404},
      {"framing", exchange_raw(server.port(), "GET /healthz HTTP/1.1\r\n\r\n"), 400},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(each.reply.status, each.status) << each.name;
    EXPECT_EQ(each.reply.header("x-content-type-options"), "nosniff") << each.name;
    EXPECT_EQ(each.reply.header("cache-control"), "no-store") << each.name;
  }
  for (const std::string target : {"/", "/console/console.css", "/console/console.js"}) {
    const Reply file = request(server.port(), "GET", target);
    EXPECT_EQ(file.status, 200U) << target;
    EXPECT_EQ(file.header("cache-control"), "no-cache") << target;
    EXPECT_EQ(file.header("x-content-type-options"), "nosniff") << target;
  }
}

}  // namespace
}  // namespace recipientd::testing
