/*
 * Sends HTTP/1.1 requests to the loopback address over blocking sockets and turns the answers into
 * Reply values, with Beast used only for parsing. request builds the message text and hands it to
 * exchange_raw, which opens a Connection, sends once and receives once; a test that sends in parts
 * drives a Connection itself. A Connection owns its descriptor, with -1 for none. Bytes read but
 * not yet parsed stay in pending_, which receive and closed_by_peer share. Socket failures show as
 * false or as a Reply with status 0.
 */
#include "support/http_client.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <utility>

#include <arpa/inet.h>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace recipientd::testing {

namespace bhttp = boost::beast::http;

boost::json::value Reply::json() const {
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(body, error);
  return error ? boost::json::value(nullptr) : value;
}

std::string Reply::error_kind() const {
  // The parsed value has to stay alive in this local, because the pointer found below points into
  // it.
  const boost::json::value value = json();
  if (const auto* kind = value.is_object() && value.as_object().contains("error")
                             ? value.at("error").as_object().if_contains("kind")
                             : nullptr) {
    return std::string(kind->as_string());
  }
  return {};
}

std::string Reply::error_message() const {
  const boost::json::value value = json();
  if (const auto* message = value.is_object() && value.as_object().contains("error")
                                ? value.at("error").as_object().if_contains("message")
                                : nullptr) {
    return std::string(message->as_string());
  }
  return {};
}

Connection::Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  // A failed connect leaves fd_ at -1, so send then gives false, receive status 0 and
  // closed_by_peer true.
  if (fd_ >= 0 && ::connect(fd_, generic, sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Leaves -1 in the source, so that only one destructor closes the descriptor, as when a vector of
// connections grows.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

Connection::~Connection() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool Connection::send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL makes a connection closed by the server a failed call here instead of a SIGPIPE
    // that would end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return fd_ >= 0;
}

bool Connection::closed_by_peer(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    // A failed poll counts as a timeout.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    std::array<char, 65536> chunk{};
    const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (got <= 0) {
      return true;
    }
    // The end of the stream shows only after the data before it is read, so the data is kept and
    // the loop goes on.
    pending_.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return true;
}

Reply Connection::receive(int seconds, bool to_head) {
  Reply reply;
  if (fd_ < 0) {
    return reply;
  }
  bhttp::response_parser<bhttp::string_body> parser;
  // Without this the parser would wait for the body a HEAD answer's Content-Length announces.
  parser.skip(to_head);
  parser.body_limit(std::uint64_t{64} * 1024 * 1024);
  // Makes put go on into the body instead of stopping after the header.
  parser.eager(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool closed = false;
  while (!parser.is_done()) {
    // Feed what has arrived.
    while (!pending_.empty() && !parser.is_done()) {
      boost::beast::error_code error;
      const std::size_t used = parser.put(boost::asio::buffer(pending_), error);
      if (error == bhttp::error::need_more) {
        break;
      }
      if (error) {
        return reply;
      }
      // Whatever is left after a complete answer is the start of the next one.
      pending_.erase(0, used);
      if (used == 0) {
        break;
      }
    }
    if (parser.is_done()) {
      break;
    }
    if (closed) {
      if (!parser.got_some()) {
        return reply;
      }
      boost::beast::error_code error;
      // The close itself ends a body sent without a length; an answer cut short gives an error
      // here.
      parser.put_eof(error);
      if (error) {
        return reply;
      }
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole answer: with 2 seconds given and bytes arriving after 1.5, the
    // next poll waits at most 500 ms.
    if (left.count() <= 0) {
      return reply;
    }
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return reply;
    }
    std::array<char, 65536> chunk{};
    const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (got <= 0) {
      closed = true;
      continue;
    }
    pending_.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return reply_of(parser.get());
}

Reply exchange_raw(std::uint16_t port, std::string_view bytes, int seconds) {
  Connection connection(port);
  // The result is ignored because the server may have answered before it took all the bytes.
  connection.send(bytes);
  return connection.receive(seconds);
}

Reply request(std::uint16_t port, std::string_view method, std::string_view target,
              std::string_view body,
              const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text(method);
  text += ' ';
  text += target;
  text += " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  // A POST or PUT with an empty body still states Content-Length: 0.
  if (!body.empty() || method == "POST" || method == "PUT") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n";
  text += body;
  return exchange_raw(port, text);
}

}  // namespace recipientd::testing
