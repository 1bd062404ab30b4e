/*
 * Puts and deletes links and items in the store. Both kinds share one flow: `put` decodes,
 * compares ids, writes and echoes, and `remove` deletes and tells a missing record from a failure.
 * The handlers pass in what differs, namely the decoder, the id member and the store method, as
 * pointers. Each write carries the call's actor.
 */
#include "handlers/link_routes.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json.hpp>
#include <service/db/store_records.hpp>
#include <service/store/history.hpp>
#include <service/store/recipient_store.hpp>

#include "handlers/responses.hpp"
#include "json/record_json.hpp"
#include "routing/request_decoding.hpp"

namespace recipientd {

namespace {

using service::StoreError;

// The write's author, as the feed records it.
service::WriteContext actor_of(const RouteCall& call) {
  return service::WriteContext{.actor = std::string(call.actor)};
}

// Keeps the link or item of the body under the id of the path, which the
// body's id (`member`) must equal; answers what was kept.
template <typename Record>
http::Response put(const RouteCall& call, std::string_view id_field,
                   std::expected<Record, Refusal> (*decode)(std::string_view),
                   std::string Record::* member,
                   std::expected<void, StoreError> (service::RecipientStore::*writer)(
                       Record, const service::WriteContext&)) {
  auto record = decode(call.request->body);
  if (!record) {
    return http::refusal_response(std::move(record.error()));
  }
  // Compared before the write, so a body cannot be kept under an id other than the one its path
  // names.
  if ((*record).*member != call.key) {
    return bad_request(std::string(id_field) + ": the body's \"" + (*record).*member +
                       "\" differs from the path's \"" + std::string(call.key) + "\"");
  }
  // Built before the write, because the record is moved into the store call below. It is the
  // decoded record written out again, not the bytes the client sent.
  boost::json::value echo = json::to_json(*record);
  if (auto kept = (call.store->*writer)(std::move(*record), actor_of(call)); !kept) {
    return store_error_response(kept.error());
  }
  return json_response(200, echo);
}

// The remover has three outcomes: an error takes the store's answer, false means there was nothing
// to remove and gives 404, true gives 204. `what` serves only the 404's message.
http::Response remove(const RouteCall& call, std::string_view what,
                      std::expected<bool, StoreError> (service::RecipientStore::*remover)(
                          std::string_view, const service::WriteContext&)) {
  auto removed = (call.store->*remover)(call.key, actor_of(call));
  if (!removed) {
    return store_error_response(removed.error());
  }
  if (!*removed) {
    return http::error_response(404, "NotFound",
                                std::string(what) + " " + std::string(call.key) + " not found");
  }
  return http::Response{.status = 204, .content_type = {}};
}

}  // namespace

http::Response handle_put_link(const RouteCall& call) {
  // Record is deduced from both the decoder and the id member, so the two must name the same type,
  // and the store method must take that type by value.
  return put(call, "link_id", &decode_link_body, &service::RecipientLink::link_id,
             &service::RecipientStore::put_link);
}

http::Response handle_delete_link(const RouteCall& call) {
  return remove(call, "link", &service::RecipientStore::remove_link);
}

http::Response handle_put_item(const RouteCall& call) {
  return put(call, "item_id", &decode_item_body, &service::LinkedItem::item_id,
             &service::RecipientStore::put_item);
}

http::Response handle_delete_item(const RouteCall& call) {
  return remove(call, "item", &service::RecipientStore::remove_item);
}

}  // namespace recipientd
