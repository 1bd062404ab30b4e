/*
 * Reads the program's arguments in one pass from left to right, and holds the help text. Small
 * parsers check the values and give nothing for text that is malformed or out of range; the first
 * error ends the parse with a message. Rules that tie options together are checked after the loop,
 * on the final settings, so the order in which the options were written does not matter to them.
 * When an option is repeated, its later value replaces the earlier one.
 */
#include "cli/command_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace recipientd {

namespace {

// Reads the whole of `text` as a number from `low` to `high`, both included. `from_chars` skips no
// white space and takes no plus sign, and it reports empty text and overflow as errors.
template <typename Number>
std::optional<Number> parse_number(std::string_view text, Number low, Number high) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The comparison with the end refuses text after the number: "10x" parses as 10 but stops one
  // character early.
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// A duration in seconds, fractions allowed: "10", "0.5".
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // `from_chars` also reads "nan" and "inf". A NaN would slip past both range comparisons, as each
  // is false for it, so it has to be refused by `isfinite`. The longest duration taken is 86400
  // seconds, one day.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > 86'400) {
    return std::nullopt;
  }
  // Rounded up, so that a tiny duration never becomes a wait of zero: "0.0001" gives 1 ms, "0.5"
  // gives 500 ms. The cap above keeps the product far inside the integer's range.
  const auto millis = static_cast<std::int64_t>(std::ceil(seconds * 1000));
  return std::chrono::milliseconds(millis);
}

// `--feed-retention`: a count of entries ("100000") or a duration in days,
// hours or minutes ("7d", "12h", "30m"), at least 1.
std::optional<service::FeedRetention> parse_feed_retention(std::string_view text) {
  // `back()` below must not be called on an empty view.
  if (text.empty()) {
    return std::nullopt;
  }
  const char unit = text.back();
  // A digit at the end means there is no unit, so the whole text is a count of entries. The result
  // sets one of the two fields and leaves the other at zero.
  if (unit >= '0' && unit <= '9') {
    const auto entries = parse_number<std::size_t>(text, 1, 1'000'000'000'000);
    if (!entries) {
      return std::nullopt;
    }
    return service::FeedRetention{.entries = *entries, .age = std::chrono::seconds(0)};
  }
  // An unknown unit becomes 0, which the check below refuses; the units are lower case only.
  const std::int64_t unit_seconds = unit == 'd'   ? 86'400
                                    : unit == 'h' ? 3'600
                                    : unit == 'm' ? 60
                                                  : 0;
  // The cap of 36500 holds for the number whatever its unit: "36500d" is the longest time in days,
  // but "36500h" is only about 1520 days. A unit alone, such as "d", leaves empty text here and is
  // refused. "7d" ends as 604800 seconds.
  const auto count = parse_number<std::int64_t>(text.substr(0, text.size() - 1), 1, 36'500);
  if (unit_seconds == 0 || !count || *count * unit_seconds > std::int64_t{36'500} * 86'400) {
    return std::nullopt;
  }
  return service::FeedRetention{.entries = 0, .age = std::chrono::seconds(*count * unit_seconds)};
}

// "HOST:PORT", the host an IPv4 address or an IPv6 one in brackets.
bool parse_listen(std::string_view text, http::ServerOptions& server) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080". A colon at position 0 means that the host is missing.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return false;
  }
  std::string_view host = text.substr(0, colon);
  // The brackets only set the host apart from the port and are not part of the address. "[]"
  // becomes an empty host, which is refused below.
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  }
  // Parsed in 32 bits and limited to 65535, so the cast to 16 bits below loses nothing. Port 0 is
  // accepted, and so is any host that is not empty: whether it is an address is not checked here.
  const auto port = parse_number<std::uint32_t>(text.substr(colon + 1), 0, 65'535);
  if (!port || host.empty()) {
    return false;
  }
  // Written only once both parts have passed, so a refused value leaves `server` as it was.
  server.host = std::string(host);
  server.port = static_cast<std::uint16_t>(*port);
  return true;
}

}  // namespace

// The text is one fixed literal: the defaults and limits in it are not taken from `Options` or
// from the parser, so a change there has to be repeated here by hand.
std::string help_text() {
  return R"(Usage: recipientd [options]

Serves the recipient store over HTTP/1.1 with JSON.

Options:
  --listen HOST:PORT       address to listen on (default 127.0.0.1:8080; port 0: any free
                           port, printed on start)
  --store memory|DATABASE  'memory' (default; records live only as long as the process) or a
                           PostgreSQL connection URI ('postgresql://...') or libpq
                           connection string ('host=... dbname=...')
  --read-from primary|standby
                           PostgreSQL: where snapshot GETs read (default primary). standby:
                           through a second pool that prefers standbys
                           (target_session_attrs=prefer-standby), falling back to the
                           primary when the standby lacks ?min_version=N
  --threads N              threads serving requests (default: the number of cores)
  --pool-size N            PostgreSQL connections (default: one per thread)
  --workers N              threads that run the store's calls, apart from the threads that
                           read and write connections (default: a quarter of the threads,
                           at least one, in memory; twice the pool size with PostgreSQL)
  --lease-timeout SECONDS  longest wait of a store call for a free worker, and then for a
                           free PostgreSQL connection; past it the request gets 503 with
                           Retry-After and nothing is done (default 1)
  --read-timeout SECONDS   longest wait for a whole request or an idle connection's next one
                           (default 10)
  --header-timeout SECONDS longest wait for a request's line and header once it has begun
                           or the connection opened (default 5; at most the read timeout)
  --write-timeout SECONDS  longest time to send a response (default 10)
  --drain-timeout SECONDS  on SIGTERM, longest wait for the requests in flight before the
                           remaining connections are closed (default 10)
  --header-limit BYTES     longest request line and header (default 16384; over: 431)
  --body-limit BYTES       longest request body (default 1048576; over: 413)
  --max-connections N      open connections at most (default 1024; over: 503)
  --history-limit N        in memory: versions kept per recipient, the current one included;
                           the oldest fall away first (default 0: keep every version)
  --feed-retention KEEP    the change feed keeps at least this much: a count of entries
                           (100000) or a time (7d, 12h, 30m); a reader from an older
                           position gets 410 (default 7d)
  --keys FILE              answer only requests with 'Authorization: Bearer KEY' of a key in
                           FILE (one 'NAME ROLE SHA256HEX' a line; roles reader, writer,
                           admin), read again on SIGHUP; /healthz, /readyz and /metrics
                           stay open. Without it every request is served anonymously, and
                           only on a loopback address
  --allow-anonymous        serve without --keys on an address that is not a loopback one
  --metrics-auth           with --keys: /metrics needs an admin key
  --new-key NAME ROLE      print a new random key and the line of FILE that admits it, and
                           exit
  --tls-cert FILE          serve HTTPS (TLS 1.2 and 1.3) with this PEM certificate chain;
                           needs --tls-key; both files are read again on SIGHUP (the ones
                           in force stay when they are bad)
  --tls-key FILE           the PEM private key of --tls-cert
  --hsts-max-age SECONDS   under TLS, the max-age of the Strict-Transport-Security header
                           every answer carries (default 31536000, a year; 0 tells
                           browsers to forget it)
  --routes                 print the routes, one "METHOD PATTERN ACCESS STATUSES" a line, and exit
  --help                   print this text and exit
  --version                print the version and exit
)";
}

// Takes both "--name value" and "--name=value". The pointers in `arguments` must not be null;
// their texts are copied into the result, which therefore does not depend on them afterwards.
std::expected<CommandLine, std::string> parse_command_line(std::span<const char* const> arguments,
                                                           std::size_t cores) {
  CommandLine line;
  // `cores` may be 0, as the standard library reports when it cannot tell the number; the server
  // still gets one thread. A later `--threads` replaces this.
  line.options.server.threads = cores == 0 ? 1 : cores;
  // Whether `--hsts-max-age` was given: it means nothing without TLS.
  bool hsts_given = false;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    std::string_view argument = arguments[index];
    std::optional<std::string_view> inline_value;
    // Split at the first '=' only, since a value may hold more of them: "--store=host=db dbname=x"
    // gives "--store" and "host=db dbname=x". An argument that does not start with "--" is left
    // whole.
    if (const std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      inline_value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
    }
    // Sets the action for an option that stands alone. A later action replaces an earlier one, so
    // "--version --routes" ends as `Routes`.
    const auto flag = [&](Action action) -> std::expected<void, std::string> {
      if (inline_value) {
        return std::unexpected(std::string(argument) + " takes no value");
      }
      line.action = action;
      return {};
    };
    // Returns at once: later arguments are not looked at and the rules after the loop are not
    // applied. An error in an argument before `--help` has already ended the parse.
    if (argument == "--help") {
      if (auto done = flag(Action::Help); !done) {
        return std::unexpected(done.error());
      }
      return line;
    }
    // Unlike `--help`, these let the loop go on, so a bad option after them is still reported.
    if (argument == "--version" || argument == "--routes") {
      if (auto done = flag(argument == "--version" ? Action::Version : Action::Routes); !done) {
        return std::unexpected(done.error());
      }
      continue;
    }
    if (argument == "--allow-anonymous" || argument == "--metrics-auth") {
      if (inline_value) {
        return std::unexpected(std::string(argument) + " takes no value");
      }
      (argument == "--metrics-auth" ? line.options.metrics_auth : line.options.allow_anonymous) =
          true;
      continue;
    }
    // Needs two more arguments after this one: at index 0 there must be at least 3 in all. The
    // form with '=' is refused, as it has room for one value only.
    if (argument == "--new-key") {
      if (inline_value || index + 2 >= arguments.size()) {
        return std::unexpected(
            std::string("--new-key needs a name and a role: --new-key NAME ROLE"));
      }
      // Each `++index` also moves the loop past the argument it takes, and the name must be taken
      // before the role. The name is stored as it stands, with no check here.
      line.new_key.name = arguments[++index];
      const auto role = parse_role(arguments[++index]);
      if (!role) {
        return std::unexpected(std::string("--new-key: the role must be reader, writer or admin"));
      }
      line.new_key.role = *role;
      line.action = Action::NewKey;
      continue;
    }
    // Checked before a value is taken, so that a mistyped option at the end is called unknown and
    // not short of a value. Each name listed here needs its own branch in the chain below, because
    // the last `else` treats whatever is left as `--body-limit`.
    const bool known =
        argument == "--listen" || argument == "--store" || argument == "--threads" ||
        argument == "--pool-size" || argument == "--workers" || argument == "--lease-timeout" ||
        argument == "--read-timeout" || argument == "--write-timeout" ||
        argument == "--header-limit" || argument == "--header-timeout" ||
        argument == "--drain-timeout" || argument == "--tls-cert" || argument == "--tls-key" ||
        argument == "--hsts-max-age" || argument == "--body-limit" ||
        argument == "--max-connections" || argument == "--keys" || argument == "--history-limit" ||
        argument == "--feed-retention" || argument == "--read-from";
    if (!known) {
      return std::unexpected(argument.starts_with('-')
                                 ? "unknown option " + std::string(argument) + " (see --help)"
                                 : "unexpected argument " + std::string(argument) +
                                       " (see --help)");
    }
    // The next argument is taken as the value whatever it looks like: "--keys --help" names a file
    // "--help". An empty value after '=' counts as given and is left to the option's own check.
    if (!inline_value) {
      if (index + 1 == arguments.size()) {
        return std::unexpected(std::string(argument) + " needs a value (see --help)");
      }
      inline_value = arguments[++index];
    }
    const std::string_view value = *inline_value;
    // The store's value may hold a password: it is never repeated in a message.
    const auto bad = [&](std::string_view wanted) {
      // Gives, for example, "--threads: expected a whole number from 1 to 100000, got '0'".
      return std::unexpected(std::string(argument) + ": expected " + std::string(wanted) +
                             (argument == "--store" ? "" : ", got '" + std::string(value) + "'"));
    };
    auto& server = line.options.server;
    if (argument == "--listen") {
      if (!parse_listen(value, server)) {
        return bad("HOST:PORT, e.g. 127.0.0.1:8080");
      }
    } else if (argument == "--tls-cert" || argument == "--tls-key") {
      // Empty means "not given" in the checks after the loop, so an empty file name must not get
      // that far.
      if (value.empty()) {
        return bad("a file name");
      }
      (argument == "--tls-cert" ? server.tls_certificate : server.tls_key) = std::string(value);
    } else if (argument == "--hsts-max-age") {
      // Zero is a real setting here, so the value cannot show whether the option was given;
      // `hsts_given` records that apart from it.
      const auto seconds = parse_number<std::int64_t>(value, 0, 1'000'000'000);
      if (!seconds) {
        return bad("a whole number of seconds from 0 to 1000000000");
      }
      server.hsts_max_age = std::chrono::seconds(*seconds);
      hsts_given = true;
    } else if (argument == "--store") {
      // An empty name is not "memory", so `open_store` would hand it to PostgreSQL as a connection
      // string.
      if (value.empty()) {
        return bad("'memory' or a PostgreSQL connection string");
      }
      line.options.store = std::string(value);
    } else if (argument == "--read-from") {
      if (value != "primary" && value != "standby") {
        return bad("primary or standby");
      }
      // "primary" writes false and so undoes an earlier "standby".
      line.options.read_from_standby = value == "standby";
    } else if (argument == "--keys") {
      // An empty `keys_file` stands for serving without keys, so an empty value, perhaps from an
      // unset shell variable, has to be an error and not turn the keys off.
      if (value.empty()) {
        return bad("the path of a keys file");
      }
      line.options.keys_file = std::string(value);
    } else if (argument == "--threads" || argument == "--pool-size" || argument == "--workers" ||
               argument == "--max-connections") {
      // Zero is refused even though `pool_size` and `workers` use it for "choose a default":
      // leaving the option out is the way to ask for that. The conditional below picks the field
      // to write, and its last arm takes any option not named before it, so an option added to
      // this branch needs an arm too.
      const auto number = parse_number<std::size_t>(value, 1, 100'000);
      if (!number) {
        return bad("a whole number from 1 to 100000");
      }
      (argument == "--threads"     ? server.threads
       : argument == "--pool-size" ? line.options.pool_size
       : argument == "--workers"   ? line.options.workers
                                   : server.max_connections) = *number;
    } else if (argument == "--read-timeout" || argument == "--write-timeout" ||
               argument == "--lease-timeout" || argument == "--header-timeout" ||
               argument == "--drain-timeout") {
      // The five timeouts share one parser and its limits. In the conditional below the last arm
      // is `--lease-timeout`, the only one kept outside the server's own options.
      const auto duration = parse_seconds(value);
      if (!duration) {
        return bad("a number of seconds above 0, e.g. 10 or 0.5");
      }
      (argument == "--read-timeout"     ? server.read_timeout
       : argument == "--write-timeout"  ? server.write_timeout
       : argument == "--header-timeout" ? server.header_timeout
       : argument == "--drain-timeout"  ? server.drain_timeout
                                        : line.options.lease_timeout) = *duration;
    } else if (argument == "--history-limit") {
      const auto limit = parse_number<std::size_t>(value, 0, 1'000'000'000);
      if (!limit) {
        return bad("a whole number from 0 (keep every version) to 1000000000");
      }
      line.options.history_limit = *limit;
    } else if (argument == "--feed-retention") {
      // Replaces the default as a whole: a count of entries sets the age to zero, so the default
      // of 7 days no longer applies beside it.
      const auto retention = parse_feed_retention(value);
      if (!retention) {
        return bad(
            "a count of entries (e.g. 100000) or a time in days, hours or minutes (7d, "
            "12h, 30m)");
      }
      line.options.feed_retention = *retention;
    } else if (argument == "--header-limit") {
      // The upper limit, 1U << 30U, is the 1073741824 of the message; the two have to change
      // together.
      const auto bytes = parse_number<std::uint32_t>(value, 256, 1U << 30U);
      if (!bytes) {
        return bad("a number of bytes from 256 to 1073741824");
      }
      server.header_limit = *bytes;
    } else {
      // `--body-limit`, the one known option left. Parsed in 64 bits, with the largest 32-bit
      // value as its limit.
      const auto bytes =
          parse_number<std::uint64_t>(value, 1, std::numeric_limits<std::uint32_t>::max());
      if (!bytes) {
        return bad("a number of bytes from 1 to 4294967295");
      }
      server.body_limit = *bytes;
    }
  }
  // This rule and those below also hold for `--version`, `--routes` and `--new-key`, which reach
  // the end of the loop like a normal run.
  if (line.options.allow_anonymous && !line.options.keys_file.empty()) {
    return std::unexpected(std::string("--allow-anonymous and --keys exclude each other"));
  }
  if (line.options.metrics_auth && line.options.keys_file.empty()) {
    return std::unexpected(std::string("--metrics-auth needs --keys"));
  }
  // "memory" is also the default, so "--read-from standby" without any `--store` is refused as
  // well.
  if (line.options.read_from_standby && line.options.store == "memory") {
    return std::unexpected(std::string("--read-from standby needs a PostgreSQL --store"));
  }
  // The two emptiness tests differ exactly when one of the files was given without the other.
  if (line.options.server.tls_certificate.empty() != line.options.server.tls_key.empty()) {
    return std::unexpected(std::string("--tls-cert and --tls-key go together (see --help)"));
  }
  // The check above has made sure that both files are set or neither is, so looking at the
  // certificate is enough.
  if (hsts_given && line.options.server.tls_certificate.empty()) {
    return std::unexpected(std::string("--hsts-max-age needs --tls-cert and --tls-key"));
  }
  return line;
}

}  // namespace recipientd
