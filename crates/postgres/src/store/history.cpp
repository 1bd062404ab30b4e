// The history operations of PostgresStore: the listing, the load of
// one version and the erasure (the save that keeps a version is the save's).
#include "service/store/history.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/binary_codec.hpp"
#include "codec/record_columns.hpp"
#include "service/postgres/store.hpp"
#include "service/store/store_operations.hpp"
#include "statements/statements.hpp"
#include "store/pool.hpp"
#include "store/session.hpp"

namespace service {
namespace {

using pg::session_detail::KeyParams;
using pg::session_detail::time_of;

// Both the listing and the load of one version decode their kind here, so text that
// parse_change_kind does not know fails either call instead of passing as some default kind.
ChangeKind kind_of(const PGresult* rows, int row, int column) {
  const auto kind = parse_change_kind(pg::read_bytes(rows, row, column));
  if (!kind) {
    throw pg::DecodeError("PostgreSQL store: a version of an unknown kind");
  }
  return *kind;
}

// A list of one entry per field of the record.
template <typename List>
List per_field(List list) {
  // Callers index the returned list up to record_field_count without a further check, so a shorter
  // one would be read past its end. Works on a string of one byte per field as well as on vectors.
  if (list.size() != record_field_count) {
    throw pg::DecodeError("PostgreSQL store: a version's provenance has another field count");
  }
  return list;
}

// The versions at which the fields of a listed version changed, as far as
// `changed_fields` needs them.
std::vector<std::string_view> changed_of(std::int64_t version,
                                         const std::vector<std::int64_t>& changed_at) {
  // Source, actor and time keep their defaults here, since only the names and the versions of
  // change are compared.
  RecordProvenance provenance{.version = version, .fields = {}};
  for (std::size_t index = 0; index < record_field_count; ++index) {
    provenance.fields.at(index).field = record_field_name(index);
    // Position is the only link between a value and its field: changed_at[2] belongs to
    // record_field_name(2), so the stored arrays must keep the record's field order.
    provenance.fields.at(index).changed_at_version = changed_at[index];
  }
  return changed_fields(provenance);
}

// The version in `row` of `rows`, in the columns of load_version_sql.
RecipientVersion read_version(const PGresult* rows, int row) {
  RecipientVersion version;
  // A running cursor over the row. The reads below must stay in the order of the statement's
  // columns, because each one starts where the one before it ended.
  int column = 0;
  pg::read_fields(rows, row, column, version.record);
  // The number comes from the record's own column, so the version and its record cannot disagree.
  version.version = version.record.version;
  version.conflict_notes = pg::read_field_arrays<ConflictNote>(rows, row, column);
  // Unlike read_fields, read_field_arrays leaves the cursor where it was. The step is one array
  // column per note field, however many notes the arrays hold.
  column += pg::column_count<ConflictNote>();
  version.saved_at = time_of(pg::read_int64(rows, row, column++));
  version.actor = pg::read_bytes(rows, row, column++);
  version.kind = kind_of(rows, row, column++);
  const std::string sources = per_field(pg::read_bytes(rows, row, column++));
  const auto changed_at = per_field(pg::read_int64_list(rows, row, column++));
  // Not const, unlike its neighbours: the loop below moves the actors out of it.
  auto changed_by = per_field(pg::read_bytes_list(rows, row, column++));
  const auto changed_when = per_field(pg::read_int64_list(rows, row, column++));
  const bool has_inputs = pg::read_bool(rows, row, column++);
  MergedViews views;
  // The three views are decoded even when has_inputs is false, so their columns must be readable
  // then too; the result is dropped and inputs stays empty.
  pg::read_fields(rows, row, column, views.github);
  pg::read_fields(rows, row, column, views.shopify_customer);
  pg::read_fields(rows, row, column, views.shopify_shipment);
  if (has_inputs) {
    version.inputs = std::move(views);
  }
  version.provenance.version = version.version;
  for (std::size_t index = 0; index < record_field_count; ++index) {
    // Plain char may be signed: a byte of 200 would then be negative and slip under the upper
    // bound below. The check also takes None as the highest source, so an enumerator placed after
    // it would be refused.
    const auto source = static_cast<unsigned char>(sources[index]);
    if (source > static_cast<unsigned char>(FieldSource::None)) {
      throw pg::DecodeError("PostgreSQL store: a version names an unknown source");
    }
    version.provenance.fields.at(index) = FieldOrigin{
        .field = record_field_name(index),
        .source = static_cast<FieldSource>(source),
        .changed_at_version = changed_at[index],
        .actor = std::move(changed_by[index]),
        .saved_at = time_of(changed_when[index]),
    };
  }
  return version;
}

}  // namespace

// An unknown recipient and an empty page are told apart by the rows: no row at all becomes
// recipient_not_found, while a row whose version is NULL gives a successful, empty list.
std::expected<std::vector<VersionSummary>, StoreError> PostgresStore::list_versions(
    std::string_view recipient_key, std::int64_t below_version, std::size_t limit) {
  auto lease = pool_->try_lease("list_versions");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  // KeyParams already holds $1 and $2, the digest and the key, so the values added next become $3
  // and $4 and their order matters.
  KeyParams key{recipient_key};
  key.params.add_int64(below_version);
  // Clamped before the cast: with a 64-bit size_t, the largest limit would otherwise turn into -1.
  key.params.add_int64(static_cast<std::int64_t>(
      std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
  const std::array queries{pg::Query{&session.statements.list_versions, &key.params}};
  auto listed = session.run(
      queries, "list_versions",
      [](std::vector<pg::Result>& results) -> std::optional<std::vector<VersionSummary>> {
        const PGresult* rows = results[0].get();
        if (PQntuples(rows) == 0) {
          return std::nullopt;
        }
        std::vector<VersionSummary> versions;
        for (int row = 0; row < PQntuples(rows); ++row) {
          if (pg::is_null(rows, row, 1)) {
            continue;  // the record's row without a listed version
          }
          const std::int64_t version = pg::read_int64(rows, row, 1);
          versions.push_back(VersionSummary{
              .version = version,
              .saved_at = time_of(pg::read_int64(rows, row, 2)),
              .actor = pg::read_bytes(rows, row, 3),
              .kind = kind_of(rows, row, 4),
              .changed_fields = changed_of(version, per_field(pg::read_int64_list(rows, row, 5))),
          });
        }
        return versions;
      },
      pg::Session::Change::none);
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  std::optional<std::vector<VersionSummary>>& found = *listed;
  if (!found.has_value()) {
    return std::unexpected(recipient_not_found(recipient_key));
  }
  return std::move(found.value());
}

// A version that is not found is an empty optional, not an error; the error side is left for a
// failed lease or run.
std::expected<std::optional<RecipientVersion>, StoreError> PostgresStore::load_version(
    std::string_view recipient_key, std::optional<std::int64_t> version) {
  auto lease = pool_->try_lease("load_version");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  KeyParams key{recipient_key};
  // The flag tells "no version named" from a number: nullopt sends 0 and true, version 7 sends 7
  // and false, and an explicit 0 sends 0 and false.
  key.params.add_int64(version.value_or(0));
  key.params.add_bool(!version.has_value());
  const std::array queries{pg::Query{&session.statements.load_version, &key.params}};
  return session.run(
      queries, "load_version",
      [](std::vector<pg::Result>& results) -> std::optional<RecipientVersion> {
        const PGresult* rows = results[0].get();
        if (PQntuples(rows) == 0) {
          return std::nullopt;
        }
        return read_version(rows, 0);
      },
      pg::Session::Change::none);
}

// Success is an erasure that removed the recipient. Otherwise the refusal is turned into
// recipient_not_found or a version conflict, with a second read when the first answer cannot
// explain it.
std::expected<void, StoreError> PostgresStore::erase_recipient(std::string_view recipient_key,
                                                               std::int64_t expected_version,
                                                               const WriteContext& context) {
  auto lease = pool_->try_lease("erase_recipient");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  constexpr std::string_view operation = "erase_recipient";
  KeyParams key{recipient_key};
  key.params.add_int64(expected_version);
  key.params.add_bytes(context.actor);
  // The erasure deletes feed entries: never beside a sequencer pass.
  const std::array queries{
      pg::Query{&session.statements.begin}, pg::Query{&session.statements.lock_feed_shared},
      pg::Query{&session.statements.erase, &key.params}, pg::Query{&session.statements.commit}};
  // The stored version the erasure's snapshot saw when it removed nothing;
  // absent when it removed the recipient.
  struct Refusal {
    // Empty when the snapshot held no such recipient.
    std::optional<std::int64_t> stored;
  };
  auto outcome = session.run(queries, operation,
                             [](std::vector<pg::Result>& results) -> std::optional<Refusal> {
                               // Results follow the order of the queries: 0 is BEGIN, 1 the lock,
                               // 2 the erasure. A query put before the erasure shifts this index.
                               const PGresult* row = results[2].get();
                               if (PQntuples(row) != 1) {
                                 throw pg::DecodeError("PostgreSQL store: an erasure gave no row");
                               }
                               // Column 0 is set only when the recipient was removed; column 1 is
                               // the version that stood in the way.
                               if (!pg::is_null(row, 0, 0)) {
                                 return std::nullopt;
                               }
                               if (pg::is_null(row, 0, 1)) {
                                 return Refusal{};
                               }
                               return Refusal{pg::read_int64(row, 0, 1)};
                             });
  if (!outcome) {
    return std::unexpected(std::move(outcome.error()));
  }
  const std::optional<Refusal>& refusal = *outcome;
  if (!refusal.has_value()) {
    return {};
  }
  std::optional<std::int64_t> stored = refusal.value().stored;
  // Reporting this value would give a conflict between 5 and 5. If the other writer saved version
  // 6, the reread yields 6 and the caller gets expected 5, current 6.
  if (stored == expected_version) {
    // Another writer changed the record after the snapshot was taken: its
    // version now.
    KeyParams again{recipient_key};
    // Takes fresh parameters because `key` by now carries the version and the actor too, and this
    // statement has only $1 and $2. It runs after the COMMIT, so it sees what the other writer
    // committed.
    const std::array reread{pg::Query{&session.statements.stored_version, &again.params}};
    auto now = session.run(
        reread, operation,
        [](std::vector<pg::Result>& results) -> std::optional<std::int64_t> {
          const PGresult* rows = results[0].get();
          // The other writer may have erased the recipient rather than saved it.
          if (PQntuples(rows) == 0) {
            return std::nullopt;
          }
          return pg::read_int64(rows, 0, 0);
        },
        pg::Session::Change::none);
    if (!now) {
      return std::unexpected(std::move(now.error()));
    }
    stored = *now;
  }
  // Reached with nothing stored from either read: the erasure's snapshot or the reread.
  if (!stored) {
    return std::unexpected(recipient_not_found(recipient_key));
  }
  return std::unexpected(StoreError::version_conflict(
      recipient_key,
      VersionConflict{.expected_version = expected_version, .current_version = *stored}));
}

}  // namespace service
