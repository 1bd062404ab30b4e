/*
 * Answers the recipient routes: each handler takes its input from the call, asks the store or the
 * service library, and turns the result or the first error into a response. Bodies and headers are
 * decoded before the store is used, so malformed input changes nothing. The record's version links
 * the handlers: merge, snapshot and override answers carry it as an ETag, and an override must
 * quote it in If-Match, which exposes a save made in between.
 */
#include "api/recipient_routes.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "api/request_decoding.hpp"
#include "api/responses.hpp"
#include "json/record_json.hpp"
#include "json/utf8.hpp"

namespace recipientd {

namespace {

using http::Response;
using service::ServiceError;

// 412 with the version the record holds, in the body and as its ETag.
Response precondition_failed(std::string_view key, std::int64_t quoted, std::int64_t current) {
  boost::json::object error;
  error["kind"] = "Conflict";
  error["message"] =
      replace_invalid_utf8("recipient " + std::string(key) + " is at version " +
                           std::to_string(current) + ", not " + std::to_string(quoted));
  error["current_version"] = current;
  boost::json::object body;
  body["error"] = std::move(error);
  Response response = json_response(412, body);
  response.headers.emplace_back("ETag", quoted_version(current));
  return response;
}

// The version an If-Match header quotes: a decimal integer in double quotes.
std::optional<std::int64_t> parse_if_match(std::string_view header) {
  // The shortest accepted header is two quotes around one digit. This turns away `*` and the weak
  // form `W/"3"`.
  if (header.size() < 3 || header.front() != '"' || header.back() != '"') {
    return std::nullopt;
  }
  const std::string_view digits = header.substr(1, header.size() - 2);
  std::int64_t version = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // The number must fill the quotes: `"3", "4"` passes the check above, but parsing stops after
  // the 3. A value too large for 64 bits sets `error`.
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return version;
}

}  // namespace

Response handle_merge(const RouteCall& call) {
  auto input = decode_merge_body(call.request->body);
  if (!input) {
    return bad_request(input.error().message);
  }
  auto saved = service::merge_and_save(*call.store, std::move(*input));
  if (!saved) {
    return store_error_response(saved.error());
  }
  // Reached only once the merge is saved, so failed merges are not counted here.
  call.metrics->merge_saved(saved->conflicts_retried);
  boost::json::object body;
  body["version"] = saved->version;
  body["conflict_notes"] = json::to_json(saved->conflict_notes);
  body["snapshot"] = json::to_json(saved->snapshot);
  Response response = json_response(200, body);
  response.headers.emplace_back("ETag", quoted_version(saved->version));
  return response;
}

Response handle_snapshot(const RouteCall& call) {
  // The load rather than get_recipient_snapshot: the version is the ETag.
  auto loaded = call.store->load_recipient(call.key);
  if (!loaded) {
    return store_error_response(loaded.error());
  }
  std::optional<service::StoredRecipient> stored = std::move(*loaded);
  // A load can succeed and still hold no record; that case becomes the not-found error here.
  if (!stored) {
    return store_error_response(service::recipient_not_found(call.key));
  }
  // Copied out now because the record is moved into the snapshot below.
  const std::int64_t version = stored->record.version;
  Response response =
      json_response(200, json::to_json(service::build_recipient_snapshot(std::move(*stored))));
  response.headers.emplace_back("ETag", quoted_version(version));
  return response;
}

Response handle_conflict_notes(const RouteCall& call) {
  auto notes = call.store->load_conflict_notes(call.key);
  if (!notes) {
    return store_error_response(notes.error());
  }
  return json_response(200, json::to_json(*notes));
}

Response handle_manual_overrides(const RouteCall& call) {
  auto overrides = decode_override_body(call.request->body);
  if (!overrides) {
    return bad_request(overrides.error().message);
  }
  // The body is decoded first, so a request wrong in both gets 400 for its body. A missing header
  // gets 428, a malformed one 400.
  if (!call.request->if_match) {
    return http::error_response(428, "PreconditionRequired",
                                "an If-Match header with the record's version (its ETag, e.g. "
                                "If-Match: \"3\") is required");
  }
  const auto quoted = parse_if_match(*call.request->if_match);
  if (!quoted) {
    return bad_request("If-Match: expected one version in double quotes, e.g. \"3\"");
  }
  // The versions are not compared here: the quoted one goes along with the save, and a mismatch
  // comes back as a VersionConflict.
  auto saved =
      service::update_manual_overrides(*call.store, call.key, std::move(*overrides), *quoted);
  if (!saved) {
    // The error holds one of two types, so the conflict is tested for before std::get takes the
    // other. Quoting 3 when the record is at 5 gives 412 with ETag "5".
    if (const auto* conflict = std::get_if<service::VersionConflict>(&saved.error())) {
      return precondition_failed(call.key, *quoted, conflict->current_version);
    }
    return store_error_response(std::get<ServiceError>(saved.error()));
  }
  Response response = json_response(200, boost::json::object{{"version", *saved}});
  response.headers.emplace_back("ETag", quoted_version(*saved));
  return response;
}

}  // namespace recipientd
