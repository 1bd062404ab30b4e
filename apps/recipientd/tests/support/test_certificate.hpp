#pragma once

#include <filesystem>
#include <string>

namespace recipientd::testing {

/// The kind of key a test certificate is made with.
enum class KeyKind : unsigned char {
  Ec,   ///< P-256: made in milliseconds
  Rsa,  ///< RSA 2048: for the suites that RSA certificates allow
};

/// A self-signed certificate for 127.0.0.1 and its key, made with the
/// openssl program in a folder of their own that is removed when this is
/// destroyed.
class TestCertificate {
 public:
  /// Makes the pair; `made()` says whether openssl succeeded.
  explicit TestCertificate(KeyKind kind = KeyKind::Ec);
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;
  TestCertificate(TestCertificate&&) = delete;
  TestCertificate& operator=(TestCertificate&&) = delete;
  ~TestCertificate();

  /// Whether the certificate and key exist.
  [[nodiscard]] bool made() const noexcept { return made_; }
  /// The PEM certificate, which is also the only authority a client trusts.
  [[nodiscard]] std::string certificate() const { return (folder_ / "cert.pem").string(); }
  /// The PEM private key.
  [[nodiscard]] std::string key() const { return (folder_ / "key.pem").string(); }

 private:
  std::filesystem::path folder_;
  bool made_ = false;
};

}  // namespace recipientd::testing
