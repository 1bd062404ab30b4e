/*
 * Turns a connection string into the list of single-host attempts that connection.cpp makes one
 * after another. The string is parsed once by libpq; hosts, addresses, ports and session
 * attributes are set aside, and the other settings are repeated in each target. An empty target
 * list is a valid result, telling the caller to pass the string to libpq unchanged. Errors are
 * fixed texts, so nothing from the string, such as a password, reaches a message.
 */
#include "connection/connect_targets.hpp"

#include <charconv>
#include <cstddef>
#include <utility>

#include <libpq-fe.h>

namespace service::pg {
namespace {

// Empty entries are kept, since lists are matched by position: "a,,b" gives "a", "" and "b", and
// an empty list gives one empty entry.
std::vector<std::string> split_list(std::string_view list) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t comma = list.find(',');
    parts.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) {
      return parts;
    }
    list.remove_prefix(comma + 1);
  }
}

// The entry of `list` for host `index`: the only one, or the index-th.
std::string entry(const std::vector<std::string>& list, std::size_t index) {
  // Callers check that the list is not empty; the size check in plan_connection keeps the index in
  // range, as at() would throw otherwise.
  return list.size() == 1 ? list.front() : list.at(index);
}

}  // namespace

std::expected<ConnectPlan, std::string> plan_connection(std::string_view conninfo,
                                                        std::string_view session_attrs) {
  ConnectPlan plan;
  // holds_options in connection.cpp makes the same test to find the password to redact, so the two
  // must change together.
  const bool holds_options = conninfo.starts_with("postgresql://") ||
                             conninfo.starts_with("postgres://") ||
                             conninfo.find('=') != std::string_view::npos;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> hosts;
  std::vector<std::string> addresses;
  std::vector<std::string> ports;
  std::string attrs{session_attrs};
  if (holds_options) {
    char* error = nullptr;
    const std::string text{conninfo};
    PQconninfoOption* parsed = PQconninfoParse(text.c_str(), &error);
    PQfreemem(error);  // it may quote the connection string
    if (parsed == nullptr) {
      return std::unexpected("the connection string is not valid (check its syntax)");
    }
    // libpq's array ends in an entry without a keyword.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
      if (option->val == nullptr) {
        continue;
      }
      const std::string_view keyword{option->keyword};
      if (keyword == "host") {
        hosts = split_list(option->val);
      } else if (keyword == "hostaddr") {
        addresses = split_list(option->val);
      } else if (keyword == "port") {
        ports = split_list(option->val);
      } else if (keyword == "target_session_attrs") {
        // The caller's session_attrs wins; the string's own value counts only when that is empty.
        if (attrs.empty()) {
          attrs = option->val;
        }
      } else {
        if (keyword == "connect_timeout") {
          int seconds = 0;
          const std::string_view value{option->val};
          const auto [end, failed] =
              std::from_chars(value.data(), value.data() + value.size(), seconds);
          // The whole value must be a positive number: "10" sets ten seconds, while "10s" stops at
          // the "s" and leaves the limit unset.
          if (failed == std::errc{} && end == value.data() + value.size() && seconds > 0) {
            plan.per_host_timeout = std::chrono::seconds{seconds};
          }
        }
        settings.emplace_back(keyword, option->val);
      }
    }
    PQconninfoFree(parsed);
  } else if (!conninfo.empty()) {
    settings.emplace_back("dbname", conninfo);
  }
  const std::size_t count = std::max(hosts.size(), addresses.size());
  // Tests the argument, not attrs: with a single host, libpq handles the string's own
  // target_session_attrs itself.
  if (count <= 1 && session_attrs.empty()) {
    return plan;  // libpq takes the string as it is
  }
  const std::size_t host_count = std::max<std::size_t>(count, 1);
  for (const auto* list : {&hosts, &addresses, &ports}) {
    // With three hosts, one port serves all and three ports pair up by position, but two are
    // refused.
    if (!list->empty() && list->size() != 1 && list->size() != host_count) {
      return std::unexpected(
          "the connection string's lists of hosts, host addresses and ports do not match");
    }
  }
  // settings holds none of the four keywords added here, so each appears once in a target.
  const auto target_for = [&](std::size_t index, std::string_view attrs_of_pass) {
    ConnectTarget target;
    for (const auto& [keyword, value] : settings) {
      target.keywords.push_back(keyword);
      target.values.push_back(value);
    }
    std::string host = "(default)";
    if (!hosts.empty()) {
      host = entry(hosts, index);
      target.keywords.emplace_back("host");
      target.values.push_back(host);
    }
    if (!addresses.empty()) {
      target.keywords.emplace_back("hostaddr");
      target.values.push_back(entry(addresses, index));
      if (hosts.empty()) {
        host = entry(addresses, index);
      }
    }
    std::string port = "(default)";
    if (!ports.empty()) {
      port = entry(ports, index);
      target.keywords.emplace_back("port");
      target.values.push_back(port);
    }
    if (!attrs_of_pass.empty()) {
      target.keywords.emplace_back("target_session_attrs");
      target.values.emplace_back(attrs_of_pass);
    }
    target.where = host + ":" + port;
    return target;
  };
  // One host at a time, libpq cannot prefer a standby among them: every
  // host is asked for a standby first, then for anything.
  const bool prefer_standby = attrs == "prefer-standby";
  for (std::size_t index = 0; index < host_count; ++index) {
    plan.targets.push_back(target_for(index, prefer_standby ? "standby" : attrs));
  }
  if (prefer_standby) {
    // For hosts a and b the targets are a, b as standby, then a, b as any. Starting at index 2
    // after a success there would accept a primary before asking for a standby.
    plan.start_at_last_answer = false;
    for (std::size_t index = 0; index < host_count; ++index) {
      plan.targets.push_back(target_for(index, "any"));
    }
  }
  return plan;
}

}  // namespace service::pg
