#include "support/test_certificate.hpp"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace recipientd::testing {

namespace {

// A folder no other process of this run uses: the process id and a count.
std::filesystem::path fresh_folder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::string stem = "recipientd-tls-" + std::to_string(::getpid()) + "-";
  for (int count = 0;; ++count) {
    std::filesystem::path folder = base / (stem + std::to_string(count));
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) {
      return folder;
    }
    if (error) {
      return folder;  // openssl then fails and made() says so
    }
  }
}

}  // namespace

TestCertificate::TestCertificate(KeyKind kind) : folder_(fresh_folder()) {
  std::error_code error;
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  // An EC key by default: made in milliseconds, where RSA takes a good part
  // of a second.
  const std::string key_option =
      kind == KeyKind::Ec ? "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1" : "-newkey rsa:2048";
  const std::string command =
      "openssl req -x509 " + key_option +
      " -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + key() +
      "' -out '" + certificate() + "' 2>/dev/null";
  made_ = !error && std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c): openssl
}

TestCertificate::~TestCertificate() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace recipientd::testing
