#include "support/tls_client.hpp"

#include <cctype>
#include <chrono>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace recipientd::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// Reads one answer from `stream`; status 0 when it does not arrive whole.
Reply read_reply(beast::ssl_stream<beast::tcp_stream>& stream, beast::flat_buffer& buffer,
                 bool to_head) {
  Reply reply;
  beast::error_code error;
  bhttp::response_parser<bhttp::string_body> parser;
  // An answer to HEAD may carry a Content-Length with no body after it; without this the parser
  // would wait for bytes that never come.
  parser.skip(to_head);
  bhttp::read(stream, buffer, parser, error);
  if (error) {
    return reply;
  }
  return reply_of(parser.get());
}

Reply exchange(std::uint16_t port, const std::string& ca_file, std::string_view method,
               std::string_view target, std::string_view body, TlsVersions versions,
               const std::vector<std::pair<std::string, std::string>>& headers) {
  Reply reply;
  asio::io_context context;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  beast::error_code error;
  static_cast<void>(tls.load_verify_file(ca_file, error));
  if (error) {
    return reply;
  }
  tls.set_verify_mode(asio::ssl::verify_peer);
  // The lowest and highest version to offer. Only12 gives the same value twice, which pins the
  // handshake to TLS 1.2; Modern leaves the switch and gets the range 1.2 to 1.3.
  const auto [low, high] = [versions] {
    switch (versions) {
      case TlsVersions::Only12: return std::pair{TLS1_2_VERSION, TLS1_2_VERSION};
      case TlsVersions::Only13: return std::pair{TLS1_3_VERSION, TLS1_3_VERSION};
      case TlsVersions::Only11: return std::pair{TLS1_1_VERSION, TLS1_1_VERSION};
      case TlsVersions::Modern: break;
    }
    return std::pair{TLS1_2_VERSION, TLS1_3_VERSION};
  }();
  SSL_CTX_set_min_proto_version(tls.native_handle(), low);
  SSL_CTX_set_max_proto_version(tls.native_handle(), high);
  if (versions == TlsVersions::Only11) {
    // OpenSSL's default security level forbids TLS 1.1 on the client side.
    SSL_CTX_set_security_level(tls.native_handle(), 0);
  }
  // The stream takes over the context's settings when it is made, so versions, security level and
  // verify mode have to be set above this line.
  beast::ssl_stream<beast::tcp_stream> stream(context, tls);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(stream).connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  if (error) {
    return reply;
  }
  // A trusted chain is not enough: the certificate must also name this address, which
  // TestCertificate does with its subjectAltName.
  stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
  stream.handshake(asio::ssl::stream_base::client, error);
  if (error) {
    return reply;
  }
  bhttp::request<bhttp::string_body> out(bhttp::string_to_verb(method), target, 11);
  out.set(bhttp::field::host, "127.0.0.1");
  out.keep_alive(false);
  for (const auto& [name, value] : headers) {
    // set() replaces a field of the same name, so a caller can override Host. Content-Type is set
    // later and wins over the caller's whenever the condition below holds.
    out.set(name, value);
  }
  out.body() = std::string(body);
  // POST and PUT go through prepare_payload() even with an empty body, so they carry
  // "Content-Length: 0"; a GET without a body gets neither field.
  if (!body.empty() || method == "POST" || method == "PUT") {
    out.set(bhttp::field::content_type, "application/json");
    out.prepare_payload();
  }
  bhttp::write(stream, out, error);
  if (error) {
    return reply;
  }
  beast::flat_buffer buffer;
  return read_reply(stream, buffer, method == "HEAD");
}

}  // namespace

// Members are destroyed in reverse order, so the stream goes before the contexts it refers to. It
// is optional because it may only be made once `tls` is configured.
struct TlsConnection::Impl {
  asio::io_context context;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::optional<beast::ssl_stream<beast::tcp_stream>> stream;
  beast::flat_buffer buffer;
  bool open = false;
};

TlsConnection::TlsConnection(std::uint16_t port, const std::string& ca_file)
    : impl_(std::make_unique<Impl>()) {
  beast::error_code error;
  static_cast<void>(impl_->tls.load_verify_file(ca_file, error));
  if (error) {
    return;
  }
  impl_->tls.set_verify_mode(asio::ssl::verify_peer);
  auto& stream = impl_->stream.emplace(impl_->context, impl_->tls);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(stream).connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  if (error) {
    return;
  }
  stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
  stream.handshake(asio::ssl::stream_base::client, error);
  impl_->open = !error;
}

// Defaulted here and not in the header, where Impl is incomplete and unique_ptr could not delete
// it.
TlsConnection::~TlsConnection() = default;

bool TlsConnection::open() const noexcept {
  return impl_->open;
}

// HTTP/1.1 keeps the connection open unless told otherwise, so no Connection field is set. A
// failed exchange leaves open() as it was, since that only records the handshake.
Reply TlsConnection::request(std::string_view method, std::string_view target) {
  if (!impl_->open) {
    return {};
  }
  auto& stream = *impl_->stream;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  bhttp::request<bhttp::empty_body> out(bhttp::string_to_verb(method), target, 11);
  out.set(bhttp::field::host, "127.0.0.1");
  beast::error_code error;
  bhttp::write(stream, out, error);
  if (error) {
    return {};
  }
  // The buffer belongs to the connection because a read may take in bytes beyond this answer,
  // which the next call then needs.
  return read_reply(stream, impl_->buffer, method == "HEAD");
}

Reply tls_request(std::uint16_t port, const std::string& ca_file, std::string_view method,
                  std::string_view target, std::string_view body, TlsVersions versions) {
  return exchange(port, ca_file, method, target, body, versions, {});
}

Reply tls_request(std::uint16_t port, const std::string& ca_file, std::string_view method,
                  std::string_view target, std::string_view body,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  return exchange(port, ca_file, method, target, body, TlsVersions::Modern, headers);
}

}  // namespace recipientd::testing
