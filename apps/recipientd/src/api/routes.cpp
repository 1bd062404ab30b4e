/*
 * Answers one HTTP request from start to end: it matches the path and method against the route
 * table, decodes the path's key, calls the store and turns the result into a response. A
 * short-lived object carries the request, the store and the metrics through these steps, and
 * helpers return either a value or a finished error response that is passed straight on. Writes to
 * a recipient are optimistic: the record is loaded, changed and saved against the version that was
 * read. An override reports a lost race to the client, whereas a merge starts again from a fresh
 * load.
 */
#include "api/routes.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "api/percent_decoding.hpp"
#include "api/request_decoding.hpp"
#include "api/route_table.hpp"
#include "json/record_json.hpp"
#include "json/utf8.hpp"

namespace recipientd {

namespace {

using http::error_response;
using http::Response;
using service::ServiceError;

// A path split at '/', the segments still percent-encoded.
std::vector<std::string_view> split_path(std::string_view path) {
  // The path must begin with '/', since its first character is dropped unseen. "/v1/links/a" gives
  // "v1", "links", "a"; "/" gives one empty segment, and a trailing slash adds an empty one at the
  // end. Splitting before decoding keeps an encoded slash (%2F) inside its segment. The segments
  // are views into the path and own nothing.
  std::vector<std::string_view> segments;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) {
      return segments;
    }
    path.remove_prefix(slash + 1);
  }
}

// The segment a pattern's `{name}` stands for, when `segments` fits the
// pattern: literal segments equal, a parameter not empty.
bool fits(std::string_view pattern, const std::vector<std::string_view>& segments,
          std::string_view& parameter) {
  // `parameter` may already be set when a later segment fails to match, so it means something only
  // after a true result; the caller passes a fresh one for each route.
  const std::vector<std::string_view> wanted = split_path(pattern);
  if (wanted.size() != segments.size()) {
    return false;
  }
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    if (wanted[index].starts_with('{')) {
      if (segments[index].empty()) {
        return false;
      }
      parameter = segments[index];
    } else if (wanted[index] != segments[index]) {
      return false;
    }
  }
  return true;
}

Response json_response(unsigned status, const boost::json::value& body) {
  return Response{.status = status, .body = boost::json::serialize(body)};
}

std::string quoted_version(std::int64_t version) {
  return '"' + std::to_string(version) + '"';
}

Response service_error_response(const ServiceError& error) {
  switch (error.kind()) {
    case ServiceError::Kind::NotFound:
      return error_response(404, service::kind_name(error.kind()), error.message());
    case ServiceError::Kind::Conflict:
      return error_response(409, service::kind_name(error.kind()), error.message());
    case ServiceError::Kind::Unavailable: break;
  }
  Response response = error_response(503, service::kind_name(error.kind()), error.message());
  response.headers.emplace_back("Retry-After", "1");
  return response;
}

Response bad_request(std::string_view message) {
  return error_response(400, "BadRequest", message);
}

// 412 with the version the record holds, in the body and as its ETag.
Response precondition_failed(std::string_view key, std::int64_t quoted, std::int64_t current) {
  // With a quoted version of 3 and a record at 5, the message says "is at version 5, not 3", and
  // both `current_version` and the ETag carry 5, so the client learns the current version without
  // another read.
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
  // Three characters are the least that can hold two quotes and a digit. This also turns away `*`
  // and the weak form `W/"3"`, which does not begin with a quote.
  if (header.size() < 3 || header.front() != '"' || header.back() != '"') {
    return std::nullopt;
  }
  const std::string_view digits = header.substr(1, header.size() - 2);
  std::int64_t version = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // The end check refuses digits followed by anything else: the list `"3", "4"` passes the quote
  // test but stops at the inner quote. A number too large for 64 bits comes back as an error.
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return version;
}

// Waits a random while that grows with `attempt`, so that merges of one
// recipient that keep colliding spread out instead of colliding again.
void back_off(std::size_t attempt) {
  // Each thread has its own generator, seeded from its id, so threads need no lock here and do not
  // share one sequence of pauses.
  thread_local std::minstd_rand random(
      static_cast<std::uint_fast32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  constexpr std::int64_t kStepMicros = 20;
  constexpr std::int64_t kMostMicros = 5'000;
  // The ceiling doubles with each attempt: 40 microseconds for attempt 1, 80 for attempt 2, 2560
  // for attempt 7. Attempt 8 would give 5120 and is cut to 5000. Limiting the shift to 10 keeps it
  // from overflowing however large `attempt` gets.
  const std::int64_t ceiling =
      std::min(kMostMicros, kStepMicros << std::min<std::size_t>(attempt, 10));
  std::uniform_int_distribution<std::int64_t> pause(0, ceiling);
  std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
}

// One request on its way through a route.
class RouteCall {
 public:
  RouteCall(RecipientStore& store, Metrics& metrics, const http::Request& request)
      : store_(&store), metrics_(&metrics), request_(&request) {}

  Response answer() {
    const std::string_view target = request_->target;
    // split_path relies on this check, because it removes the first character without looking at
    // it.
    if (!target.starts_with('/')) {
      return bad_request("the request target must be a path beginning with '/'");
    }
    const std::string_view path = target.substr(0, target.find('?'));
    const std::vector<std::string_view> segments = split_path(path);
    std::string allowed;
    for (std::size_t index = 0; index < kRoutes.size(); ++index) {
      const RouteInfo& route = kRoutes.at(index);
      std::string_view parameter;
      if (!fits(route.pattern, segments, parameter)) {
        continue;
      }
      // The search goes on after a wrong method because another entry may have the same path. GET
      // on /v1/links/a passes both the PUT and the DELETE entry, and ends as a 405 that allows
      // "PUT, DELETE".
      if (route.method != request_->method) {
        allowed += allowed.empty() ? "" : ", ";
        allowed += route.method;
        continue;
      }
      // The index becomes the RouteId, so the enumerators must stand in the same order as kRoutes;
      // otherwise a request would run another route's branch.
      Response response = run(static_cast<RouteId>(index), parameter);
      response.route = route.name;
      return response;
    }
    if (!allowed.empty()) {
      Response response = error_response(
          405, "MethodNotAllowed",
          std::string(request_->method) + " is not allowed here; allowed: " + allowed);
      response.headers.emplace_back("Allow", allowed);
      return response;
    }
    return error_response(404, "NoRoute", "no route for " + std::string(path));
  }

 private:
  // The routes tested one by one have no path parameter and must be answered before decode_key,
  // which would refuse their empty key. The rest share the decoded key and the switch; a route
  // that gets there without a case of its own ends in the 500.
  Response run(RouteId route, std::string_view parameter) {
    if (route == RouteId::Healthz) {
      return json_response(200, boost::json::object{{"status", "ok"}});
    }
    if (route == RouteId::Readyz) {
      if (auto ready = store_->ping(); !ready) {
        return service_error_response(ready.error());
      }
      return json_response(200, boost::json::object{{"status", "ready"}});
    }
    if (route == RouteId::Metrics) {
      return Response{.status = 200,
                      .body = metrics_->prometheus_text(),
                      .content_type = "text/plain; version=0.0.4; charset=utf-8"};
    }
    if (route == RouteId::Merge) {
      return merge();
    }
    auto key = decode_key(route, parameter);
    if (!key) {
      return bad_request(key.error());
    }
    switch (route) {
      case RouteId::Snapshot: return snapshot(*key);
      case RouteId::ConflictNotes: return conflict_notes(*key);
      case RouteId::ManualOverrides: return manual_overrides(*key);
      case RouteId::PutLink:
        return put("link_id", *key, &decode_link_body, &service::RecipientLink::link_id,
                   &RecipientStore::put_link);
      case RouteId::DeleteLink: return remove("link", *key, &RecipientStore::remove_link);
      case RouteId::PutItem:
        return put("item_id", *key, &decode_item_body, &service::LinkedItem::item_id,
                   &RecipientStore::put_item);
      case RouteId::DeleteItem: return remove("item", *key, &RecipientStore::remove_item);
      default: break;
    }
    return error_response(500, "Internal", "a route without a handler");
  }

  // The login or id of a path: percent-decoded, valid UTF-8, not empty and
  // without NUL.
  static std::expected<std::string, std::string> decode_key(RouteId route,
                                                            std::string_view parameter) {
    const std::string_view what =
        route == RouteId::PutLink || route == RouteId::DeleteLink   ? "link_id"
        : route == RouteId::PutItem || route == RouteId::DeleteItem ? "item_id"
                                                                    : "login";
    auto key = percent_decode(parameter);
    if (!key) {
      return std::unexpected(std::string(what) + " in the path: " + key.error());
    }
    // UTF-8 can be checked only after decoding: "%FF" is plain ASCII in the path but decodes to a
    // byte that no UTF-8 text contains.
    if (const auto invalid = first_invalid_utf8(*key)) {
      return std::unexpected(std::string(what) +
                             " in the path: not valid UTF-8 once decoded (byte " +
                             std::to_string(*invalid) + ")");
    }
    if (auto checked = check_key(std::string(what) + " in the path", *key); !checked) {
      return std::unexpected(std::move(checked.error().message));
    }
    return key;
  }

  // The recipient stored under `key`, or the answer that it is not there or
  // the store cannot tell.
  std::expected<service::StoredRecipient, Response> load_stored(const std::string& key) {
    auto loaded = store_->load(key);
    if (!loaded) {
      return std::unexpected(service_error_response(loaded.error()));
    }
    std::optional<service::StoredRecipient> stored = std::move(*loaded);
    if (!stored) {
      return std::unexpected(service_error_response(service::recipient_not_found(key)));
    }
    return std::move(*stored);
  }

  Response snapshot(const std::string& key) {
    auto stored = load_stored(key);
    if (!stored) {
      return std::move(stored.error());
    }
    // Read now because the record is moved into the snapshot on the next step, while the ETag is
    // added after it.
    const std::int64_t version = stored->record.version;
    Response response =
        json_response(200, json::to_json(service::build_recipient_snapshot(std::move(*stored))));
    response.headers.emplace_back("ETag", quoted_version(version));
    return response;
  }

  // Asks for the notes directly, without load_stored, so this method makes no check of its own
  // that the recipient exists.
  Response conflict_notes(const std::string& key) {
    auto notes = store_->load_conflict_notes(key);
    if (!notes) {
      return service_error_response(notes.error());
    }
    return json_response(200, json::to_json(*notes));
  }

  Response manual_overrides(const std::string& key) {
    auto overrides = decode_override_body(request_->body);
    if (!overrides) {
      return bad_request(overrides.error().message);
    }
    // Checks that need only the request come before any store call, so a bad body, a missing
    // header or a malformed version costs no load.
    if (!request_->if_match) {
      return error_response(428, "PreconditionRequired",
                            "an If-Match header with the record's version (its ETag, e.g. "
                            "If-Match: \"3\") is required");
    }
    const auto quoted = parse_if_match(*request_->if_match);
    if (!quoted) {
      return bad_request("If-Match: expected one version in double quotes, e.g. \"3\"");
    }
    auto stored = load_stored(key);
    if (!stored) {
      return std::move(stored.error());
    }
    service::MergedRecipient record = std::move(stored->record);
    // This comparison catches a version that was stale on arrival. It cannot see a writer that
    // comes between the load and the save; passing the quoted version to save covers that case,
    // and both end in the same 412.
    if (record.version != *quoted) {
      return precondition_failed(key, *quoted, record.version);
    }
    record.manual_overrides = std::move(*overrides);
    auto saved = store_->save(std::move(record), *quoted, std::nullopt);
    if (!saved) {
      if (const auto* conflict = std::get_if<service::VersionConflict>(&saved.error())) {
        return precondition_failed(key, *quoted, conflict->current_version);
      }
      return service_error_response(std::get<ServiceError>(saved.error()));
    }
    // The version that save returned goes into the body and the ETag, so the client can quote it
    // in its next If-Match.
    Response response = json_response(200, boost::json::object{{"version", *saved}});
    response.headers.emplace_back("ETag", quoted_version(*saved));
    return response;
  }

  // The parsed document is kept for the whole loop because each try consumes its decoded input.
  // Each try then loads, merges and saves on the condition that the version is still the one
  // loaded. If version 4 was loaded and another writer has since saved 5, the save fails and the
  // next try merges into 5.
  Response merge() {
    auto document = parse_body(request_->body);
    if (!document) {
      return bad_request(document.error().message);
    }
    auto input = decode_merge_input(*document);
    if (!input) {
      return bad_request(input.error().message);
    }
    // Copied out because `input` is moved into the merge, while the key is needed for later loads
    // and for the final message.
    const std::string key = input->github.github_login;
    for (std::size_t attempt = 0; attempt < Routes::kMergeAttempts; ++attempt) {
      // The first try runs without a pause. On later ones the decode result is not tested, since
      // the same document has already decoded successfully.
      if (attempt != 0) {
        back_off(attempt);
        // The input was consumed by the merge that lost the race.
        input = decode_merge_input(*document);
      }
      auto loaded = store_->load(key);
      if (!loaded) {
        return service_error_response(loaded.error());
      }
      std::optional<service::StoredRecipient> stored = std::move(*loaded);
      // Zero stands for "no record yet", so a first merge is also saved conditionally and can lose
      // to another request that creates the recipient.
      const std::int64_t quoted = stored ? stored->record.version : 0;
      if (stored) {
        input->existing = stored->record;
      }
      service::MergeResult result = service::merge_recipient(std::move(*input));
      // The record and notes are not moved into the save, because the response below is built from
      // them.
      auto saved = store_->save(result.record, quoted, result.conflict_notes);
      if (!saved) {
        if (std::holds_alternative<service::VersionConflict>(saved.error())) {
          // Counts each lost try, the last one included, even though no further try follows it.
          metrics_->conflict_retried();
          continue;
        }
        return service_error_response(std::get<ServiceError>(saved.error()));
      }
      metrics_->merge_accepted();
      // The merged record takes the version the store assigned before the snapshot is built, so
      // that snapshot, body and ETag agree.
      result.record.version = *saved;
      service::StoredRecipient merged{.record = std::move(result.record)};
      // Links and items are not part of the merge; they come from the copy loaded before the save.
      // A new recipient has none to carry over.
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
    // Reached only when every try lost to a version conflict; any other store failure has already
    // returned.
    return service_error_response(
        ServiceError(ServiceError::Kind::Conflict,
                     "recipient " + key + " changed " + std::to_string(Routes::kMergeAttempts) +
                         " times while it was being merged; send the merge again"));
  }

  // Keeps the link or item of the body under the id of the path, which the
  // body's id (`member`) must equal; answers what was kept.
  template <typename Record>
  Response put(std::string_view id_field, const std::string& id,
               std::expected<Record, BadBody> (*decode)(std::string_view),
               std::string Record::* member,
               std::expected<void, ServiceError> (RecipientStore::*writer)(Record)) {
    auto record = decode(request_->body);
    if (!record) {
      return bad_request(record.error().message);
    }
    // Without this check, a body with id "a" sent to the path of "b" would be stored under an id
    // the client did not address.
    if ((*record).*member != id) {
      return bad_request(std::string(id_field) + ": the body's \"" + (*record).*member +
                         "\" differs from the path's \"" + id + "\"");
    }
    // The answer is serialized before the record is moved into the store call, as its fields
    // cannot be relied on afterwards.
    boost::json::value echo = json::to_json(*record);
    if (auto kept = (store_->*writer)(std::move(*record)); !kept) {
      return service_error_response(kept.error());
    }
    return json_response(200, echo);
  }

  Response remove(std::string_view what, const std::string& id,
                  std::expected<bool, ServiceError> (RecipientStore::*remover)(std::string_view)) {
    auto removed = (store_->*remover)(id);
    if (!removed) {
      return service_error_response(removed.error());
    }
    // False is a successful call that found nothing to remove, which is kept apart from a store
    // failure and answered with 404.
    if (!*removed) {
      return error_response(404, "NotFound", std::string(what) + " " + id + " not found");
    }
    // A 204 has no body, so the content type is emptied as well.
    return Response{.status = 204, .content_type = {}};
  }

  // None of the three is owned. They are set from references and so are never null, but the
  // request must outlive this object, since path segments and the body are read from it in place.
  RecipientStore* store_;
  Metrics* metrics_;
  const http::Request* request_;
};

}  // namespace

// Makes a new RouteCall for each request, so nothing carries over between requests. An exception
// derived from std::exception becomes a 500 with a fixed text that leaves out the exception's own
// message.
http::Response Routes::handle(const http::Request& request) {
  try {
    return RouteCall(*store_, *metrics_, request).answer();
  } catch (const std::exception&) {
    return error_response(500, "Internal", "the request could not be served");
  }
}

}  // namespace recipientd
