#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/test_certificate.hpp"

namespace recipientd::testing {

/// How a test reaches the server.
enum class Scheme : unsigned char {
  Http,   ///< plain HTTP
  Https,  ///< TLS with a certificate the test makes
};

/// The name of a scheme as a test name's suffix ("Http", "Https").
[[nodiscard]] std::string scheme_name(const ::testing::TestParamInfo<Scheme>& info);

/// Prints the scheme's name in test messages.
void PrintTo(Scheme scheme, std::ostream* out);

/// A recipientd process started with `arguments`, served over `scheme` (for
/// HTTPS with a certificate of its own, removed at the end), and a client
/// that reaches it the same way: the one thing a test run over both schemes
/// sees differ.
class SchemeServer {
 public:
  /// Starts the program; fails the current test when it does not start.
  explicit SchemeServer(Scheme scheme, std::vector<std::string> arguments = {});

  /// Sends one request with `Connection: close` and reads the answer.
  [[nodiscard]] Reply request(
      std::string_view method, std::string_view target, std::string_view body = {},
      const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

  /// The process (its port, its log).
  [[nodiscard]] const ServerProcess& process() const noexcept { return server_; }

 private:
  std::optional<TestCertificate> certificate_;
  ServerProcess server_;
};

}  // namespace recipientd::testing
