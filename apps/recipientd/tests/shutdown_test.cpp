// SIGTERM and SIGINT: the server stops accepting, answers the requests that
// have begun to arrive, and exits 0.
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

class RecipientdShutdown : public ::testing::TestWithParam<int> {};

TEST_P(RecipientdShutdown, RequestsInFlightAreAnsweredThenItExitsZero) {
  ServerProcess server({"--threads", "4"});
  const std::string body = merge_body("octocat");
  const std::string head =
      "POST /v1/merges HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  // Requests that have begun to arrive: the header and half the body.
  std::vector<Connection> in_flight;
  for (int index = 0; index < 8; ++index) {
    in_flight.emplace_back(server.port());
    ASSERT_TRUE(in_flight.back().send(head + body.substr(0, body.size() / 2)));
  }
  Connection idle(server.port());
  // Give the server the time to read what was sent before the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.signal(GetParam());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (Connection& connection : in_flight) {
    ASSERT_TRUE(connection.send(body.substr(body.size() / 2)));
    const Reply reply = connection.receive();
    EXPECT_EQ(reply.status, 200U) << reply.body;
    EXPECT_EQ(reply.headers.count("connection") != 0 ? reply.headers.at("connection") : "",
              "close");
  }
  EXPECT_EQ(idle.receive(2).status, 0U);  // closed without an answer
  EXPECT_EQ(server.stop(0), 0) << server.error_output();
}

INSTANTIATE_TEST_SUITE_P(Signals, RecipientdShutdown, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return param.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

}  // namespace
}  // namespace recipientd::testing
