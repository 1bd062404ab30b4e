#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

namespace recipientd::http {

/// The TLS 1.2 suites the server accepts, in the order it prefers them: key
/// exchange by ECDHE (forward secrecy) and AEAD ciphers only. TLS 1.3 keeps
/// OpenSSL's own suites, which all are.
inline constexpr std::string_view kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

/// A server context for TLS 1.2 and 1.3 only, with `kTls12Suites` in the
/// server's order, the PEM certificate chain in `certificate_file` and its
/// private key in `key_file`. A message naming the file at fault when one
/// cannot be read, does not parse or the key does not match the certificate
/// (never any of the files' contents).
[[nodiscard]] std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string>
make_tls_context(const std::string& certificate_file, const std::string& key_file);

}  // namespace recipientd::http
