#include "api/recipient_routes.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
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

constexpr std::size_t kMergeAttempts = 16;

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
  if (header.size() < 3 || header.front() != '"' || header.back() != '"') {
    return std::nullopt;
  }
  const std::string_view digits = header.substr(1, header.size() - 2);
  std::int64_t version = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return version;
}

void back_off(std::size_t attempt) {
  thread_local std::minstd_rand random(
      static_cast<std::uint_fast32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  constexpr std::int64_t kStepMicros = 20;
  constexpr std::int64_t kMostMicros = 5'000;
  const std::int64_t ceiling =
      std::min(kMostMicros, kStepMicros << std::min<std::size_t>(attempt, 10));
  std::uniform_int_distribution<std::int64_t> pause(0, ceiling);
  std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
}

// The recipient stored under `key`, or the answer that it is not there or
// the store cannot tell.
std::expected<service::StoredRecipient, Response> load_stored(RecipientStore& store,
                                                              std::string_view key) {
  auto loaded = store.load(key);
  if (!loaded) {
    return std::unexpected(store_error_response(loaded.error()));
  }
  std::optional<service::StoredRecipient> stored = std::move(*loaded);
  if (!stored) {
    return std::unexpected(store_error_response(service::recipient_not_found(std::string(key))));
  }
  return std::move(*stored);
}

}  // namespace

Response handle_merge(const RouteCall& call) {
  auto document = parse_body(call.request.body);
  if (!document) {
    return bad_request(document.error().message);
  }
  auto input = decode_merge_input(*document);
  if (!input) {
    return bad_request(input.error().message);
  }
  const std::string key = input->github.github_login;
  for (std::size_t attempt = 0; attempt < kMergeAttempts; ++attempt) {
    if (attempt != 0) {
      back_off(attempt);
      input = decode_merge_input(*document);
    }
    auto loaded = call.store.load(key);
    if (!loaded) {
      return store_error_response(loaded.error());
    }
    std::optional<service::StoredRecipient> stored = std::move(*loaded);
    const std::int64_t quoted = stored ? stored->record.version : 0;
    if (stored) {
      input->existing = stored->record;
    }
    service::MergeResult result = service::merge_recipient(std::move(*input));
    auto saved = call.store.save(result.record, quoted, result.conflict_notes);
    if (!saved) {
      if (std::holds_alternative<service::VersionConflict>(saved.error())) {
        call.metrics.conflicts_retried(1);
        continue;
      }
      return store_error_response(std::get<ServiceError>(saved.error()));
    }
    call.metrics.merges_accepted(1);
    result.record.version = *saved;
    service::StoredRecipient merged{.record = std::move(result.record)};
    if (stored) {
      merged.links = std::move(stored->links);
      merged.items = std::move(stored->items);
    }
    boost::json::object body;
    body["version"] = *saved;
    body["conflict_notes"] = json::to_json(result.conflict_notes);
    body["snapshot"] = json::to_json(service::build_recipient_snapshot(std::move(merged)));
    Response response = json_response(200, body);
    response.headers.emplace_back("ETag", quoted_version(*saved));
    return response;
  }
  return store_error_response(ServiceError(
      ServiceError::Kind::Conflict, "recipient " + key + " changed " +
                                        std::to_string(kMergeAttempts) +
                                        " times while it was being merged; send the merge again"));
}

Response handle_snapshot(const RouteCall& call) {
  auto stored = load_stored(call.store, call.key);
  if (!stored) {
    return std::move(stored.error());
  }
  const std::int64_t version = stored->record.version;
  Response response =
      json_response(200, json::to_json(service::build_recipient_snapshot(std::move(*stored))));
  response.headers.emplace_back("ETag", quoted_version(version));
  return response;
}

Response handle_conflict_notes(const RouteCall& call) {
  auto notes = call.store.load_conflict_notes(call.key);
  if (!notes) {
    return store_error_response(notes.error());
  }
  return json_response(200, json::to_json(*notes));
}

Response handle_manual_overrides(const RouteCall& call) {
  auto overrides = decode_override_body(call.request.body);
  if (!overrides) {
    return bad_request(overrides.error().message);
  }
  if (!call.request.if_match) {
    return http::error_response(428, "PreconditionRequired",
                                "an If-Match header with the record's version (its ETag, e.g. "
                                "If-Match: \"3\") is required");
  }
  const auto quoted = parse_if_match(*call.request.if_match);
  if (!quoted) {
    return bad_request("If-Match: expected one version in double quotes, e.g. \"3\"");
  }
  auto stored = load_stored(call.store, call.key);
  if (!stored) {
    return std::move(stored.error());
  }
  service::MergedRecipient record = std::move(stored->record);
  if (record.version != *quoted) {
    return precondition_failed(call.key, *quoted, record.version);
  }
  record.manual_overrides = std::move(*overrides);
  auto saved = call.store.save(std::move(record), *quoted, std::nullopt);
  if (!saved) {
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
