/*
 * Turns the history structures of the store library into JSON values, in the output direction
 * only. The three converters build their objects member by member; timestamps all go through
 * rfc3339, enum values through the library's name functions, and nested records through to_json.
 * version_to_json embeds the result of provenance_to_json, so a change to the provenance layout
 * shows up in both.
 */
#include "json/history_json.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <boost/json.hpp>
#include <service/sync/provenance.hpp>

#include "json/record_json.hpp"

namespace recipientd::json {

std::string rfc3339(service::SaveTime time) {
  using namespace std::chrono;
  // Rounding down rather than toward zero keeps the time of day non-negative before 1970: one
  // microsecond before the epoch gives 1969-12-31T23:59:59.999999Z.
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss<microseconds> clock(time - day);
  // A four-digit year needs 27 characters and the terminating zero, so 40 leaves room for a longer
  // or negative year.
  std::array<char, 40> text{};
  const int written = std::snprintf(
      text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
      static_cast<int>(clock.subseconds().count()));
  // The length comes from snprintf and excludes the terminating zero; a formatting error, reported
  // as a negative number, yields an empty string.
  return {text.data(), written > 0 ? static_cast<std::size_t>(written) : 0U};
}

boost::json::value provenance_to_json(const service::RecordProvenance& provenance) {
  boost::json::object fields;
  for (const service::FieldOrigin& origin : provenance.fields) {
    boost::json::object entry;
    entry["source"] = service::field_source_name(origin.source);
    entry["changed_at_version"] = origin.changed_at_version;
    entry["actor"] = to_json(origin.actor);
    entry["saved_at"] = rfc3339(origin.saved_at);
    // emplace does not overwrite: if a field name occurred twice, the first entry would stay.
    fields.emplace(origin.field, std::move(entry));
  }
  boost::json::object out;
  out["version"] = provenance.version;
  out["fields"] = std::move(fields);
  return out;
}

boost::json::value version_page_to_json(const service::VersionPage& page) {
  boost::json::array versions;
  versions.reserve(page.versions.size());
  for (const service::VersionSummary& summary : page.versions) {
    boost::json::array changed;
    for (const std::string_view field : summary.changed_fields) {
      // The name is copied into a JSON string, so the result does not depend on the page staying
      // alive.
      changed.emplace_back(field);
    }
    boost::json::object entry;
    entry["version"] = summary.version;
    entry["saved_at"] = rfc3339(summary.saved_at);
    entry["actor"] = to_json(summary.actor);
    entry["kind"] = service::change_kind_name(summary.kind);
    entry["changed_fields"] = std::move(changed);
    versions.emplace_back(std::move(entry));
  }
  boost::json::object out;
  out["versions"] = std::move(versions);
  if (page.next_page_token) {
    out["next_page_token"] = *page.next_page_token;
  }
  return out;
}

boost::json::value version_to_json(const service::RecipientVersion& version) {
  boost::json::object out;
  out["version"] = version.version;
  out["saved_at"] = rfc3339(version.saved_at);
  out["actor"] = to_json(version.actor);
  out["kind"] = service::change_kind_name(version.kind);
  out["record"] = to_json(version.record);
  out["conflict_notes"] = to_json(version.conflict_notes);
  out["provenance"] = provenance_to_json(version.provenance);
  if (version.inputs) {
    boost::json::object inputs;
    inputs["github"] = to_json(version.inputs->github);
    inputs["shopify_customer"] = to_json(version.inputs->shopify_customer);
    inputs["shopify_shipment"] = to_json(version.inputs->shopify_shipment);
    out["inputs"] = std::move(inputs);
  } else {
    // The member is written even without inputs, unlike next_page_token above, which is left out
    // when absent.
    out["inputs"] = nullptr;
  }
  return out;
}

}  // namespace recipientd::json
