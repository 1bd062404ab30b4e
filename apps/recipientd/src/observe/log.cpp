/*
 * Builds log lines as single JSON objects and writes them to standard error. The line builders
 * share a common start of time, level and message, and pass caller-supplied text through
 * `replace_invalid_utf8` so that the output stays valid UTF-8. Writing is a separate step that
 * takes finished text, and it drops a line rather than throw.
 */
#include "observe/log.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include <boost/json.hpp>
#include <unistd.h>

#include "json/utf8.hpp"

namespace recipientd {

namespace {

// Now as RFC 3339 in UTC with microseconds, e.g. "2026-12-20T15:41:00.123456Z".
std::string now_rfc3339() {
  const auto now = std::chrono::system_clock::now();
  // One count gives both parts, so they cannot disagree: 1'500'000 becomes second 1 and fraction
  // ".500000".
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const auto seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 40> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ",
                    utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                    utc.tm_sec, static_cast<long long>(micros % 1'000'000));
  return {text.data(), static_cast<std::size_t>(length)};
}

boost::json::object line_start(LogLevel level, std::string_view message) {
  boost::json::object line;
  line["time"] = now_rfc3339();
  line["level"] = level == LogLevel::Error ? "error" : "info";
  line["message"] = replace_invalid_utf8(message);
  return line;
}

}  // namespace

std::string log_line(LogLevel level, std::string_view message) {
  return boost::json::serialize(line_start(level, message));
}

std::string request_log_line(const RequestLog& request) {
  boost::json::object line = line_start(LogLevel::Info, "request");
  line["request_id"] = replace_invalid_utf8(request.request_id);
  line["method"] = replace_invalid_utf8(request.method);
  line["route"] = replace_invalid_utf8(request.route);
  line["status"] = request.status;
  // Microseconds to seconds as a double: 2500 is logged as 0.0025.
  line["duration_s"] = static_cast<double>(request.duration.count()) / 1e6;
  line["bytes"] = request.bytes;
  line["client"] = replace_invalid_utf8(request.client);
  if (!request.actor.empty()) {
    line["actor"] = replace_invalid_utf8(request.actor);
  }
  return boost::json::serialize(line);
}

void write_raw_log_line(std::string_view line) noexcept {
  // Joined first so that the line and its break go out in the same write; without memory for the
  // copy nothing is written.
  std::string text;
  try {
    text.reserve(line.size() + 1);
    text += line;
    text += '\n';
  } catch (...) {
    return;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    // A signal came before any byte was written, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // Any other failure gives up the rest of the line, as there is nowhere left to report it.
    if (written <= 0) {
      return;
    }
    // A short write leaves a tail, which the next round sends.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_log_line(std::string_view message, LogLevel level) noexcept {
  try {
    write_raw_log_line(log_line(level, message));
  } catch (...) {
    // Memory ran out: the line is dropped.
    return;
  }
}

}  // namespace recipientd
