/*
 * Turns request bytes into records in two stages: the text is parsed into a JSON document, then
 * the document fills a record, and the first refusal from either stage goes back to the caller
 * unchanged. Merge bodies add their own checks around the second stage, which can also be entered
 * with a document that is already parsed. The If-Match parser stands apart and reports a bad
 * header as an absent value.
 */
#include "routing/request_decoding.hpp"

#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include <boost/json/stream_parser.hpp>

#include "json/duplicate_keys.hpp"
#include "json/record_json.hpp"
#include "json/utf8.hpp"

namespace recipientd {

namespace {

template <typename Record>
std::expected<Record, Refusal> decode(const boost::json::value& document) {
  Record record{};
  if (auto decoded = json::from_json(document, record, ""); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  return record;
}

template <typename Record>
std::expected<Record, Refusal> decode_body(std::string_view body) {
  auto document = parse_body(body);
  if (!document) {
    return std::unexpected(std::move(document.error()));
  }
  return decode<Record>(*document);
}

}  // namespace

std::expected<boost::json::value, Refusal> parse_body(std::string_view body) {
  if (body.empty()) {
    return std::unexpected(bad_request_refusal("body: empty; a JSON object is expected"));
  }
  if (const auto invalid = first_invalid_utf8(body)) {
    return std::unexpected(
        bad_request_refusal("body: not valid UTF-8 (byte " + std::to_string(*invalid) + ")"));
  }
  boost::json::stream_parser parser;
  boost::system::error_code error;
  const std::size_t used = parser.write(body.data(), body.size(), error);
  // `write` accepts a body that merely stops early, such as `{"a":1`; only `finish` tells the
  // parser that no more text comes, and so turns it into an error.
  if (!error) {
    parser.finish(error);
  }
  // The duplicate scan waits for a clean parse, so malformed text is reported as malformed.
  if (!error) {
    // The parser keeps the last of two members of one name; a request that
    // names one twice is ambiguous and refused.
    if (auto duplicate = json::first_duplicate_key(body)) {
      return std::unexpected(bad_request_refusal(*duplicate + ": given twice"));
    }
  }
  if (error) {
    // On an incomplete body the parser has consumed everything, so a byte offset would point at
    // nothing useful.
    std::string where = error == boost::json::error::incomplete ? "the body ends inside a value"
                                                                : "at byte " + std::to_string(used);
    return std::unexpected(
        bad_request_refusal("body: malformed JSON, " + where + ": " + error.message()));
  }
  // Every error has returned by now, so the parser holds one complete value to release.
  return parser.release();
}

std::expected<void, Refusal> check_key(std::string_view what, std::string_view key) {
  if (key.empty()) {
    return std::unexpected(bad_request_refusal(std::string(what) + ": must not be empty"));
  }
  if (key.find('\0') != std::string_view::npos) {
    return std::unexpected(
        bad_request_refusal(std::string(what) + ": must not hold a NUL character"));
  }
  return {};
}

std::expected<service::MergeInput, Refusal> decode_merge_input(const boost::json::value& document) {
  // A document that is not an object passes this test and is left for `decode` to judge.
  if (const auto* object = document.if_object();
      object != nullptr && object->contains("existing")) {
    return std::unexpected(
        bad_request_refusal("existing: unknown field (the stored record is loaded by the server)"));
  }
  auto input = decode<service::MergeInput>(document);
  if (input) {
    // The dispatcher puts path parameters through the same `check_key`, so stored logins and
    // requested ones follow one rule.
    if (auto key = check_key("github.github_login", input->github.github_login); !key) {
      return std::unexpected(std::move(key.error()));
    }
  }
  return input;
}

std::expected<service::MergeInput, Refusal> decode_merge_body(std::string_view body) {
  auto document = parse_body(body);
  if (!document) {
    return std::unexpected(std::move(document.error()));
  }
  return decode_merge_input(*document);
}

std::expected<service::ManualOverrides, Refusal> decode_override_body(std::string_view body) {
  return decode_body<service::ManualOverrides>(body);
}

std::expected<service::RecipientLink, Refusal> decode_link_body(std::string_view body) {
  return decode_body<service::RecipientLink>(body);
}

std::expected<service::LinkedItem, Refusal> decode_item_body(std::string_view body) {
  return decode_body<service::LinkedItem>(body);
}

std::optional<std::int64_t> parse_if_match(std::string_view header) {
  // Three characters are two quotes around at least one more; `""` is too short, and a weak tag
  // such as `W/"3"` fails on its first character.
  if (header.size() < 3 || header.front() != '"' || header.back() != '"') {
    return std::nullopt;
  }
  const std::string_view digits = header.substr(1, header.size() - 2);
  std::int64_t version = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // `from_chars` stops at the first character that is no digit, so `"3x"` parses 3 but ends early
  // and is rejected; a number too large for 64 bits sets `error`.
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return version;
}

}  // namespace recipientd
