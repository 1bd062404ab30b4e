/*
 * Lets the same tests run over HTTP and HTTPS. For Https a certificate is made first, its files
 * are named in the server's arguments, and request goes through the TLS client; for Http the
 * arguments pass unchanged and the plain client is used.
 */
#include "support/scheme_server.hpp"

#include "support/tls_client.hpp"

namespace recipientd::testing {

namespace {

std::vector<std::string> with_tls(const std::optional<TestCertificate>& certificate,
                                  std::vector<std::string> arguments) {
  if (certificate) {
    arguments.insert(arguments.end(),
                     {"--tls-cert", certificate->certificate(), "--tls-key", certificate->key()});
  }
  return arguments;
}

}  // namespace

std::string scheme_name(const ::testing::TestParamInfo<Scheme>& info) {
  return info.param == Scheme::Https ? "Https" : "Http";
}

void PrintTo(Scheme scheme, std::ostream* out) {
  *out << (scheme == Scheme::Https ? "Https" : "Http");
}

// Members are initialised in the order the class declares them, so certificate_ must be declared
// before server_, whose arguments are built from it.
SchemeServer::SchemeServer(Scheme scheme, std::vector<std::string> arguments)
    : certificate_(scheme == Scheme::Https ? std::optional<TestCertificate>(std::in_place)
                                           : std::optional<TestCertificate>()),
      server_(with_tls(certificate_, std::move(arguments))) {
  // EXPECT_TRUE records the failure but does not stop the constructor.
  EXPECT_TRUE(!certificate_ || certificate_->made()) << "openssl could not make a certificate";
}

Reply SchemeServer::request(std::string_view method, std::string_view target, std::string_view body,
                            const std::vector<std::pair<std::string, std::string>>& headers) const {
  if (certificate_) {
    return tls_request(server_.port(), certificate_->certificate(), method, target, body, headers);
  }
  // The qualified name is needed: a bare `request` would find this member function.
  return recipientd::testing::request(server_.port(), method, target, body, headers);
}

}  // namespace recipientd::testing
