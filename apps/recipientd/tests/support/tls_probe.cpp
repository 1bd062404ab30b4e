/*
 * Finds out what a server accepts in a TLS handshake, without sending any HTTP. probe_tls() makes
 * one connection restricted to the offered versions and suites and reports what was agreed, or the
 * alert that refused it. every_tls12_suite() supplies the names to try, and a caller can pass them
 * one by one, or joined with colons, as the offer's ciphers.
 */
#include "support/tls_probe.hpp"

#include <chrono>
#include <memory>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace recipientd::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// OpenSSL reports an alert received from the peer as a reason this far above
// the alert's number.
constexpr int kAlertReasonOffset = SSL_AD_REASON_OFFSET;

}  // namespace

TlsOutcome probe_tls(std::uint16_t port, const TlsOffer& offer) {
  TlsOutcome outcome;
  asio::io_context context;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  SSL_CTX* native = tls.native_handle();
  SSL_CTX_set_security_level(native, 0);
  SSL_CTX_set_min_proto_version(native, offer.min_version);
  SSL_CTX_set_max_proto_version(native, offer.max_version);
  // The level is repeated in the list, so "AES128-SHA" becomes "AES128-SHA:@SECLEVEL=0". A list
  // OpenSSL rejects ends the probe before connecting, with alert 0.
  if (!offer.ciphers.empty() &&
      SSL_CTX_set_cipher_list(native, (offer.ciphers + ":@SECLEVEL=0").c_str()) != 1) {
    return outcome;
  }
  if (!offer.tls13_suites.empty() &&
      SSL_CTX_set_ciphersuites(native, offer.tls13_suites.c_str()) != 1) {
    return outcome;
  }
  beast::ssl_stream<beast::tcp_stream> stream(context, tls);
  beast::error_code error;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(stream).connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  if (error) {
    return outcome;
  }
  stream.handshake(asio::ssl::stream_base::client, error);
  if (error) {
    if (error.category() == asio::error::get_ssl_category()) {
      const int reason = ERR_GET_REASON(static_cast<unsigned long>(error.value()));
      // Alert 70 arrives as reason 1070. Smaller reasons are errors found on this side and leave
      // the alert at 0.
      if (reason > kAlertReasonOffset) {
        outcome.alert = reason - kAlertReasonOffset;
      }
    }
    // OpenSSL's error queue belongs to the thread; entries left in it could be taken for errors of
    // a later connection.
    ERR_clear_error();
    return outcome;
  }
  outcome.established = true;
  outcome.protocol = SSL_get_version(stream.native_handle());
  outcome.cipher = SSL_get_cipher_name(stream.native_handle());
  stream.shutdown(error);
  return outcome;
}

std::vector<std::string> every_tls12_suite() {
  std::vector<std::string> names;
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(SSL_CTX_new(TLS_client_method()),
                                                              &SSL_CTX_free);
  SSL_CTX_set_security_level(tls.get(), 0);
  // ALL leaves out the suites without encryption; COMPLEMENTOFALL adds them.
  SSL_CTX_set_cipher_list(tls.get(), "ALL:COMPLEMENTOFALL:@SECLEVEL=0");
  const std::unique_ptr<SSL, decltype(&SSL_free)> connection(SSL_new(tls.get()), &SSL_free);
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(connection.get());
  for (int index = 0; index < sk_SSL_CIPHER_num(ciphers); ++index) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, index);
    // TLS 1.3's suites are chosen apart from the cipher list.
    if (std::string_view(SSL_CIPHER_get_version(cipher)) != "TLSv1.3") {
      names.emplace_back(SSL_CIPHER_get_name(cipher));
    }
  }
  // The caller owns the list but not the ciphers in it, so only the list is freed.
  sk_SSL_CIPHER_free(ciphers);
  return names;
}

}  // namespace recipientd::testing
