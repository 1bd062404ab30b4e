#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace recipientd::testing {

/// One HTTP answer as the tests look at it.
struct Reply {
  unsigned status = 0;                         ///< 0: no answer (connection closed or timed out)
  std::map<std::string, std::string> headers;  ///< field names in lower case
  std::string body;

  /// The value of the header field `name` (in lower case), or "" when absent.
  [[nodiscard]] std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  /// The body parsed as JSON (null when it is not JSON).
  [[nodiscard]] boost::json::value json() const;
  /// The error kind of an error body, or "".
  [[nodiscard]] std::string error_kind() const;
  /// The error message of an error body, or "".
  [[nodiscard]] std::string error_message() const;
};

/// `message` (a parsed Beast response with a string body) as a Reply, its
/// field names in lower case.
template <typename Message>
[[nodiscard]] Reply reply_of(const Message& message) {
  Reply reply;
  reply.status = message.result_int();
  for (const auto& field : message) {
    std::string name(field.name_string());
    for (char& character : name) {
      character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    reply.headers[name] = std::string(field.value());
  }
  reply.body = message.body();
  return reply;
}

/// Sends one request with `Connection: close` to 127.0.0.1:`port` and reads
/// the answer.
[[nodiscard]] Reply request(std::uint16_t port, std::string_view method, std::string_view target,
                            std::string_view body = {},
                            const std::vector<std::pair<std::string, std::string>>& headers = {});

/// Sends `bytes` as they are and reads one answer; waits at most `seconds`.
[[nodiscard]] Reply exchange_raw(std::uint16_t port, std::string_view bytes, int seconds = 10);

/// An open connection to 127.0.0.1:`port` that sends in parts.
class Connection {
 public:
  explicit Connection(std::uint16_t port);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  /// Sends `bytes`; false when the connection refused them.
  bool send(std::string_view bytes);
  /// Reads one answer, waiting at most `seconds`; `to_head`: the answer to a
  /// HEAD request, which has no body whatever its header says.
  [[nodiscard]] Reply receive(int seconds = 10, bool to_head = false);
  /// Bytes that arrived after the last answer read.
  [[nodiscard]] const std::string& pending() const noexcept { return pending_; }
  /// Whether the server has closed the connection, waiting at most `seconds`
  /// for it (bytes that arrive meanwhile are kept in `pending`).
  [[nodiscard]] bool closed_by_peer(int seconds);

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace recipientd::testing
