#include "statements/history_statements.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codec/record_columns.hpp"
#include "service/records/conflict_note.hpp"
#include "service/records/fields.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merged_recipient.hpp"
#include "statements/feed_statements.hpp"
#include "statements/sql_text.hpp"
#include "text.hpp"

namespace service::pg {
namespace {

// The prefixes of the columns of a merge's views in a version's row.
constexpr std::string_view kGithubPrefix = "input_github_";
constexpr std::string_view kCustomerPrefix = "input_customer_";
constexpr std::string_view kShipmentPrefix = "input_shipment_";
constexpr std::string_view kNotesPrefix = "notes_";

// The columns of a merge's views, in the order of MergedViews.
std::vector<Column> input_columns() {
  std::vector<Column> out = prefixed(columns_of<GithubIdentity>(), kGithubPrefix);
  for (auto& column : prefixed(columns_of<ShopifyCustomer>(), kCustomerPrefix)) {
    out.push_back(std::move(column));
  }
  for (auto& column : prefixed(columns_of<ShopifyShipment>(), kShipmentPrefix)) {
    out.push_back(std::move(column));
  }
  return out;
}

// The columns of each field of the record, in field order: one for a plain
// field, a nested record's own for a nested one.
std::vector<std::vector<std::string>> columns_by_field() {
  std::vector<std::vector<std::string>> out;
  const MergedRecipient sample{};
  for_each_field(sample, [&](std::string_view name, const auto& member) {
    using Member = std::remove_cvref_t<decltype(member)>;
    std::vector<std::string>& names = out.emplace_back();
    if constexpr (DescribedRecord<Member>) {
      for (const auto& column : prefixed(columns_of<Member>(), concat(name, "_"))) {
        names.push_back(column.name);
      }
    } else {
      names.emplace_back(name);
    }
  });
  return out;
}

// The history's columns a load of one version reads, in its order.
std::string version_columns(std::string_view qualifier) {
  return concat(name_list(columns_of<MergedRecipient>(), qualifier), ", ",
                name_list(prefixed(columns_of<ConflictNote>(), kNotesPrefix), qualifier), ", ",
                qualifier, "saved_at, ", qualifier, "actor, ", qualifier, "kind, ", qualifier,
                "sources, ", qualifier, "changed_at, ", qualifier, "changed_by, ", qualifier,
                "changed_when, ", qualifier, "has_inputs, ", name_list(input_columns(), qualifier));
}

}  // namespace

std::vector<Statement> history_schema() {
  return {
      {"", concat("CREATE TABLE recipient_versions (github_login_sha256 bytea NOT NULL, ",
                  definitions(columns_of<MergedRecipient>()), ", ",
                  array_definitions(columns_of<ConflictNote>(), kNotesPrefix),
                  ", saved_at timestamptz NOT NULL, actor bytea NOT NULL, kind text NOT NULL "
                  "CHECK (kind IN ('merge', 'override', 'revert')), sources bytea NOT NULL, "
                  "changed_at bigint[] NOT NULL, changed_by bytea[] NOT NULL, "
                  "changed_when timestamptz[] NOT NULL, has_inputs boolean NOT NULL, ",
                  definitions(input_columns()), ", PRIMARY KEY (github_login_sha256, version))")},
      // The erasure removes a link's items whether they are active or not.
      {"", "CREATE INDEX linked_items_by_link ON linked_items (link_id_sha256)"},
  };
}

std::string save_sql(bool with_notes) {
  const auto recipient = columns_of<MergedRecipient>();
  const auto note = columns_of<ConflictNote>();
  const auto inputs = input_columns();

  // $1 the digest, then every column but `version` from a parameter (the
  // login is $2); the quoted version follows them.
  std::map<std::string, std::size_t, std::less<>> parameter_of;
  std::string values;
  std::string updates;
  std::size_t parameter = 1;
  for (const auto& column : recipient) {
    values += ", ";
    if (column.name == "version") {
      values += "1";
      updates += ", version = stored.version + 1";
    } else {
      values += concat("$", ++parameter);
      parameter_of[column.name] = parameter;
      if (column.name != "github_login") {
        updates += concat(", ", column.name, " = $", parameter);
      }
    }
  }
  const std::size_t quoted = parameter + 1;
  const std::size_t first_note = quoted + 1;
  const std::size_t actor = with_notes ? first_note + note.size() : first_note;
  const std::size_t kind = actor + 1;
  const std::size_t sources = kind + 1;
  const std::size_t has_inputs = sources + 1;
  const std::size_t first_input = has_inputs + 1;

  // An UPDATE that finds the quoted version changes the row; one that does
  // not touches nothing (no lock, no WAL, no commit to wait for). Only a
  // key that no snapshot holds is inserted, and only by a merge; a racing
  // first save of the same key makes the insert do nothing.
  std::string sql = concat(
      "WITH updated AS (UPDATE recipients AS stored SET ", updates.substr(2), " WHERE ",
      key_matches("github_login", "stored."), " AND stored.version = $", quoted,
      " RETURNING stored.version), inserted AS (INSERT INTO recipients (github_login_sha256, ",
      name_list(recipient), ") SELECT $1", values, " WHERE $", kind,
      "::text = 'merge' AND NOT EXISTS (SELECT FROM recipients WHERE github_login_sha256 = $1) "
      "ON CONFLICT (github_login_sha256) DO NOTHING RETURNING version), "
      "saved AS (SELECT version FROM updated UNION ALL SELECT version FROM inserted), fed AS (",
      feed_entry_insert(concat("SELECT $", kind, "::text, $1, $2, version, $", actor,
                               ", now(), NULL, NULL FROM saved")),
      ")");
  if (with_notes) {
    sql += concat(", noted AS (", notes_upsert(note, first_note, " FROM saved"), ")");
  }

  // Whether each field holds the value of the version replaced (the history
  // row `previous` of the quoted version); none does when that version is
  // not kept, and `version` never does.
  std::vector<std::string> same;
  for (const auto& columns : columns_by_field()) {
    if (columns.size() == 1 && columns.front() == "version") {
      same.emplace_back("false");
      continue;
    }
    std::string condition = "previous.version IS NOT NULL";
    for (const auto& column : columns) {
      condition +=
          concat(" AND previous.", column, " IS NOT DISTINCT FROM $", parameter_of.at(column));
    }
    same.push_back(std::move(condition));
  }
  // Field i's entry of a provenance array: the replaced version's, or `now`.
  const auto provenance = [&](std::string_view array, std::string_view now) {
    std::string out;
    for (std::size_t index = 0; index < same.size(); ++index) {
      out += concat(index == 0 ? "ARRAY[" : ", ", "CASE WHEN ", same[index], " THEN previous.",
                    array, "[", index + 1, "] ELSE ", now, " END");
    }
    return out + "]";
  };

  std::string record_values;
  for (const auto& column : recipient) {
    record_values +=
        concat(", ", column.name == "version" ? std::string{"saved.version"}
                                              : concat("$", parameter_of.at(column.name)));
  }
  std::string note_values;
  for (std::size_t index = 0; index < note.size(); ++index) {
    note_values += with_notes ? concat(", $", first_note + index)
                              : concat(", COALESCE(kept_notes.", note[index].name, ", '{}')");
  }
  sql += concat(
      ", kept AS (INSERT INTO recipient_versions (github_login_sha256, ", name_list(recipient),
      ", ", name_list(prefixed(note, kNotesPrefix)),
      ", saved_at, actor, kind, sources, changed_at, changed_by, changed_when, has_inputs, ",
      name_list(inputs), ") SELECT $1", record_values, note_values, ", now(), $", actor, ", $",
      kind, "::text, $", sources, ", ", provenance("changed_at", "saved.version"), ", ",
      provenance("changed_by", concat("$", actor)), ", ", provenance("changed_when", "now()"),
      ", $", has_inputs, ", ", placeholders(inputs.size(), first_input),
      " FROM saved LEFT JOIN recipient_versions AS previous ON ",
      key_matches("github_login", "previous."), " AND previous.version = $", quoted);
  if (!with_notes) {
    sql += concat(" LEFT JOIN conflict_notes AS kept_notes ON ",
                  key_matches("recipient_key", "kept_notes."));
  }
  sql += concat(
      ") SELECT (SELECT version FROM saved), (SELECT version FROM recipients WHERE "
      "github_login_sha256 = $1)");
  return sql;
}

std::string list_versions_sql() {
  return concat(
      "SELECT r.version, h.version, h.saved_at, h.actor, h.kind, h.changed_at FROM recipients AS r "
      "LEFT JOIN LATERAL (SELECT version, saved_at, actor, kind, changed_at FROM "
      "recipient_versions WHERE ",
      key_matches("github_login"),
      " AND version < $3 ORDER BY version DESC LIMIT $4) AS h ON true WHERE ",
      key_matches("github_login", "r."), " ORDER BY h.version DESC");
}

std::string load_version_sql() {
  return concat("SELECT ", version_columns("h."),
                " FROM recipients AS r JOIN recipient_versions AS h ON ",
                key_matches("github_login", "h."),
                " AND h.version = CASE WHEN $4 THEN r.version ELSE $3 END WHERE ",
                key_matches("github_login", "r."));
}

std::string erase_sql() {
  return concat(
      "WITH erased AS (DELETE FROM recipients WHERE ", key_matches("github_login"),
      " AND version = $3 RETURNING version), links AS (DELETE FROM recipient_links WHERE ",
      key_matches("recipient_key"),
      " AND EXISTS (SELECT FROM erased) RETURNING link_id_sha256, link_id), "
      "items AS (DELETE FROM linked_items AS item USING links WHERE item.link_id_sha256 = "
      "links.link_id_sha256 AND item.link_id = links.link_id), notes AS (DELETE FROM "
      "conflict_notes WHERE ",
      key_matches("recipient_key"),
      " AND EXISTS (SELECT FROM erased)), versions AS (DELETE FROM recipient_versions WHERE ",
      key_matches("github_login"),
      " AND EXISTS (SELECT FROM erased)), withdrawn AS (DELETE FROM change_feed WHERE "
      "login_sha256 = $1 AND login = $2 AND EXISTS (SELECT FROM erased)), fed AS (",
      feed_entry_insert("SELECT 'erase', $1, $2, NULL, $4, now(), NULL, NULL FROM erased"),
      ") SELECT (SELECT version FROM erased), (SELECT version FROM recipients WHERE "
      "github_login_sha256 = $1)");
}

}  // namespace service::pg
