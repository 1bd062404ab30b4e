/*
 * Builds the TLS context step by step and hands it out only once every step has succeeded.
 * Protocol versions and ciphers are settled first, then the certificate chain and key are loaded
 * and compared. Each failure returns a message at once, and the half-built context is freed with
 * its shared pointer.
 */
#include "http/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace recipientd::http {

namespace asio = boost::asio;

std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_tls_context(
    const std::string& certificate_file, const std::string& key_file) {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  // Borrowed from `tls`, which still owns it: it must not be freed here.
  SSL_CTX* native = tls->native_handle();
  boost::system::error_code error;
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                   error);
  if (error) {
    return std::unexpected("cannot set up TLS: " + error.message());
  }
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    return std::unexpected(std::string("cannot require TLS 1.2 or later"));
  }
  // OpenSSL wants a null-terminated string, which a `string_view` does not promise, hence the
  // copy. This list does not touch the TLS 1.3 suites.
  const std::string suites(kTls12Suites);
  if (SSL_CTX_set_cipher_list(native, suites.c_str()) != 1) {
    return std::unexpected(std::string("cannot set the TLS 1.2 cipher suites"));
  }
  // The server's order, not the client's: a client that lists a weaker
  // suite first still gets the strongest both know.
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // An idle connection gives its read and write buffers back until it
  // reads or writes again.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  tls->use_certificate_chain_file(certificate_file, error);
  if (error) {
    return std::unexpected("cannot use the TLS certificate file " + certificate_file + ": " +
                           error.message());
  }
  tls->use_private_key_file(key_file, asio::ssl::context::pem, error);
  if (error) {
    return std::unexpected("cannot use the TLS key file " + key_file + ": " + error.message());
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    // OpenSSL's error queue belongs to the thread: an entry left here could be taken for the
    // failure of a later TLS call on it.
    ERR_clear_error();
    return std::unexpected("the TLS key file " + key_file +
                           " does not hold the key of the certificate in " + certificate_file);
  }
  return tls;
}

}  // namespace recipientd::http
