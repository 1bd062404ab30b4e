#include "handlers/recipient_routes.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json.hpp>
#include <service/api/recipients.hpp>
#include <service/db/store_records.hpp>
#include <service/store/history.hpp>
#include <service/store/store_error.hpp>
#include <service/store/store_operations.hpp>

#include "handlers/responses.hpp"
#include "json/record_json.hpp"
#include "json/utf8.hpp"
#include "routing/request_decoding.hpp"
#include "routing/request_target.hpp"

namespace recipientd {

namespace {

using http::Response;
using service::StoreError;

// The `min_version` of the target's query, if given: the version the client
// last wrote (a merge's or override's ETag), which the answer must have at
// least. The query's other parameters are ignored.
std::expected<std::optional<std::int64_t>, Refusal> min_version_of(std::string_view target) {
  auto parameters = query_parameters(target);
  if (!parameters) {
    return std::unexpected(std::move(parameters.error()));
  }
  std::optional<std::int64_t> found;
  for (const auto& [name, value] : *parameters) {
    if (name != "min_version") {
      continue;
    }
    const std::string_view text = value;
    std::int64_t version = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || version < 1) {
      return std::unexpected(
          bad_request_refusal("min_version: expected a version number from 1 up"));
    }
    found = version;
  }
  return found;
}

// The snapshot GET's load: from the reads (standbys) when the server has
// them and their copy is there with at least `min_version`; from the store
// (the primary) otherwise, and when the reads cannot answer.
std::expected<std::optional<service::StoredRecipient>, StoreError> load_for_snapshot(
    const RouteCall& call, std::optional<std::int64_t> min_version) {
  if (call.reads != nullptr) {
    auto loaded = call.reads->load_recipient(call.key);
    if (loaded) {
      const std::optional<service::StoredRecipient>& found = *loaded;
      const std::int64_t wanted = min_version.value_or(0);
      if (wanted == 0 || (found.has_value() && found->record.version >= wanted)) {
        return loaded;
      }
    }
  }
  return call.store->load_recipient(call.key);
}

}  // namespace

Response handle_merge(const RouteCall& call) {
  auto input = decode_merge_body(call.request->body);
  if (!input) {
    return http::refusal_response(std::move(input.error()));
  }
  service::WriteContext context{.actor = std::string(call.actor)};
  std::expected<service::SavedMerge, StoreError> saved;
  if (call.request->if_match) {
    // A conditional merge: once, over the quoted version only, so that a
    // client repeating a merge whose answer it lost applies it at most once.
    const auto quoted = parse_if_match(*call.request->if_match);
    if (!quoted) {
      return bad_request("If-Match: expected one version in double quotes, e.g. \"3\"");
    }
    const std::string key = input->github.github_login;
    auto once = service::merge_and_save_at(*call.store, std::move(*input), *quoted, context);
    if (!once) {
      return store_error_response(once.error(), {.key = key});
    }
    saved = *std::move(once);
  } else {
    saved = service::merge_and_save(*call.store, std::move(*input), context);
  }
  if (!saved) {
    return store_error_response(saved.error());
  }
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
  const auto min_version = min_version_of(call.request->target);
  if (!min_version) {
    return http::refusal_response(min_version.error());
  }
  // The load rather than get_recipient_snapshot: the version is the ETag.
  auto loaded = load_for_snapshot(call, *min_version);
  if (!loaded) {
    return store_error_response(loaded.error());
  }
  std::optional<service::StoredRecipient> stored = std::move(*loaded);
  if (!stored) {
    return store_error_response(service::recipient_not_found(call.key));
  }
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
    return http::refusal_response(std::move(overrides.error()));
  }
  if (!call.request->if_match) {
    return precondition_required();
  }
  const auto quoted = parse_if_match(*call.request->if_match);
  if (!quoted) {
    return bad_request("If-Match: expected one version in double quotes, e.g. \"3\"");
  }
  auto saved =
      service::update_manual_overrides(*call.store, call.key, std::move(*overrides), *quoted,
                                       service::WriteContext{.actor = std::string(call.actor)});
  if (!saved) {
    return store_error_response(saved.error(), {.key = call.key});
  }
  Response response = json_response(200, boost::json::object{{"version", *saved}});
  response.headers.emplace_back("ETag", quoted_version(*saved));
  return response;
}

}  // namespace recipientd
