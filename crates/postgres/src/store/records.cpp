// The record operations of PostgresStore: the save (one at a time and in
// batches), the load, the notes, and the links and items.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "codec/binary_codec.hpp"
#include "codec/key_digest.hpp"
#include "codec/record_columns.hpp"
#include "connection/connection.hpp"
#include "service/postgres/store.hpp"
#include "service/store/store_operations.hpp"
#include "statements/statements.hpp"
#include "store/pool.hpp"
#include "store/session.hpp"
#include "text.hpp"

namespace service {

namespace {

using pg::session_detail::bytes_of;
using pg::session_detail::KeyParams;

// The bytes of a save's change that its parameters refer to; must outlive
// the statement's run, as `change` must.
struct ChangeBytes {
  explicit ChangeBytes(const VersionChange& of) : change(&of) {
    sources.reserve(of.sources.size());
    for (const FieldSource source : of.sources) {
      sources.push_back(static_cast<char>(source));
    }
  }

  const VersionChange* change;
  std::string sources;      // one byte per field: its FieldSource
  MergedViews no_inputs{};  // the views' columns of a change without inputs
};

// The change a save of the record a caller made itself records.
VersionChange anonymous_change() {
  VersionChange change;
  change.sources.fill(FieldSource::None);
  return change;
}

// The parameters of one save: the login's digest (which `digest` holds and
// must outlive them), the record's fields but its version, the quoted
// version, the notes' field arrays when there are any, then the change.
pg::Params save_params(const MergedRecipient& record, const pg::Digest& digest,
                       std::int64_t expected_version, const std::vector<ConflictNote>* notes,
                       const ChangeBytes& change) {
  pg::Params params;
  params.add_bytes(bytes_of(digest));
  pg::add_fields(record, params, [](std::string_view column) { return column == "version"; });
  params.add_int64(expected_version);
  if (notes != nullptr) {
    pg::add_field_arrays(*notes, params);
  }
  params.add_bytes(change.change->actor);
  params.add_text(change_kind_name(change.change->kind));
  params.add_bytes(change.sources);
  params.add_bool(change.change->inputs.has_value());
  const MergedViews& views = change.change->inputs ? *change.change->inputs : change.no_inputs;
  pg::add_fields(views.github, params);
  pg::add_fields(views.shopify_customer, params);
  pg::add_fields(views.shopify_shipment, params);
  return params;
}

// The outcome of one save statement; absent when the statement's snapshot
// cannot tell the stored version: a writer committed the row after the
// snapshot was taken (the refusal then saw what the snapshot does not), so
// the version must be read again.
std::optional<RecipientSaveResult> save_outcome(const pg::Result& saved,
                                                std::int64_t expected_version) {
  const PGresult* row = saved.get();
  if (PQntuples(row) != 1) {
    throw pg::DecodeError("PostgreSQL store: a save gave no row");
  }
  if (!pg::is_null(row, 0, 0)) {
    return pg::read_int64(row, 0, 0);
  }
  if (pg::is_null(row, 0, 1) || pg::read_int64(row, 0, 1) == expected_version) {
    return std::nullopt;
  }
  return std::unexpected(VersionConflict{.expected_version = expected_version,
                                         .current_version = pg::read_int64(row, 0, 1)});
}

// The recipient of the rows of a load; absent without a record row.
std::optional<StoredRecipient> read_load(const PGresult* rows) {
  constexpr int kLinkColumn = pg::kLoadRecordColumn + pg::column_count<MergedRecipient>();
  constexpr int kItemColumn = kLinkColumn + pg::column_count<RecipientLink>();
  bool found = false;
  StoredRecipient stored;
  for (int row = 0; row < PQntuples(rows); ++row) {
    const std::int64_t kind = pg::read_int64(rows, row, 0);
    if (kind == pg::kRecordRow) {
      int column = pg::kLoadRecordColumn;
      pg::read_fields(rows, row, column, stored.record);
      found = true;
    } else if (kind == pg::kLinkRow) {
      int column = kLinkColumn;
      pg::read_fields(rows, row, column, stored.links.emplace_back());
    } else if (kind == pg::kItemRow) {
      int column = kItemColumn;
      pg::read_fields(rows, row, column, stored.items.emplace_back());
    }
  }
  if (!found) {
    return std::nullopt;  // links and items of a key without a record are not loaded
  }
  // Bytewise, as the header promises (std::string compares as memcmp does).
  std::ranges::sort(stored.links, {}, &RecipientLink::link_id);
  std::ranges::sort(stored.items, {}, &LinkedItem::item_id);
  // Items were found by the digests of the links' ids: keep those whose id
  // is a link's own.
  std::erase_if(stored.items, [&](const LinkedItem& item) {
    return !std::ranges::binary_search(stored.links, item.link_id, {}, &RecipientLink::link_id);
  });
  return stored;
}

}  // namespace

namespace {

// The versions stored now under the keys of `refused` (indexes into
// `saves`), for refusals whose statement snapshot could not tell them;
// absent for a key whose record is gone (an erasure took it after the
// snapshot was taken).
std::expected<std::vector<std::optional<std::int64_t>>, StoreError> stored_versions(
    pg::Session& rep, const std::vector<RecipientSave>& saves,
    const std::vector<std::size_t>& refused, std::string_view operation) {
  std::vector<std::unique_ptr<KeyParams>> keys;
  std::vector<pg::Query> rereads;
  keys.reserve(refused.size());
  rereads.reserve(refused.size());
  for (const std::size_t index : refused) {
    keys.push_back(std::make_unique<KeyParams>(saves[index].record.github_login));
    rereads.emplace_back(&rep.statements.stored_version, &keys.back()->params);
  }
  return rep.run(
      rereads, operation,
      [](std::vector<pg::Result>& results) {
        std::vector<std::optional<std::int64_t>> read;
        read.reserve(results.size());
        for (const auto& result : results) {
          read.push_back(PQntuples(result.get()) == 1
                             ? std::optional{pg::read_int64(result.get(), 0, 0)}
                             : std::nullopt);
        }
        return read;
      },
      pg::Session::Change::none);
}

// The version stored now under `key`, for a refusal whose statement
// snapshot could not tell it; absent when no record is stored.
std::expected<std::optional<std::int64_t>, StoreError> stored_version(pg::Session& session,
                                                                      std::string_view key,
                                                                      std::string_view operation) {
  KeyParams params{key};
  const std::array reread{pg::Query{&session.statements.stored_version, &params.params}};
  return session.run(
      reread, operation,
      [](std::vector<pg::Result>& results) -> std::optional<std::int64_t> {
        const PGresult* rows = results[0].get();
        if (PQntuples(rows) != 1) {
          return std::nullopt;
        }
        return pg::read_int64(rows, 0, 0);
      },
      pg::Session::Change::none);
}

// How often one save runs its statement at most when racing writers keep
// taking the record away between the statement and the reread of its
// version.
constexpr int kSaveAttempts = 4;

// The save of `record` on `session`; throws std::overflow_error when the
// stored version is INT64_MAX.
std::expected<std::int64_t, StoreError> save_on(
    pg::Session& session, const MergedRecipient& record, std::int64_t expected_version,
    const std::optional<std::vector<ConflictNote>>& notes, const VersionChange& change,
    std::string_view operation) {
  const pg::Digest digest = pg::key_digest(record.github_login);
  const ChangeBytes change_bytes{change};
  pg::Params params =
      save_params(record, digest, expected_version, notes ? &*notes : nullptr, change_bytes);
  const std::array queries{
      pg::Query{notes ? &session.statements.save_with_notes : &session.statements.save, &params}};
  // A change other than a merge never makes a record: with none in the
  // statement's snapshot, the recipient is not found.
  const bool needs_record = change.kind != ChangeKind::Merge;
  for (int attempt = 1;; ++attempt) {
    bool not_found = false;
    auto outcome = session.run(queries, operation, [&](std::vector<pg::Result>& results) {
      const PGresult* row = results[0].get();
      not_found =
          needs_record && PQntuples(row) == 1 && pg::is_null(row, 0, 0) && pg::is_null(row, 0, 1);
      return save_outcome(results[0], expected_version);
    });
    if (!outcome) {
      return std::unexpected(std::move(outcome.error()));
    }
    if (not_found) {
      return std::unexpected(recipient_not_found(record.github_login));
    }
    if (const std::optional<RecipientSaveResult>& known = *outcome; known.has_value()) {
      const RecipientSaveResult& result = known.value();
      if (result.has_value()) {
        return result.value();
      }
      return std::unexpected(StoreError::version_conflict(record.github_login, result.error()));
    }
    // Refused by a writer that committed after the snapshot: an erasure
    // that took the record (the row locked, then gone), or a first save of
    // the key that an erasure may have taken since.
    auto stored = stored_version(session, record.github_login, operation);
    if (!stored) {
      return std::unexpected(std::move(stored.error()));
    }
    const std::optional<std::int64_t> now = *stored;
    if (!now.has_value() && needs_record) {
      // The erasure came first: as after it, the recipient is not found.
      return std::unexpected(recipient_not_found(record.github_login));
    }
    // No record now, for a merge, or the quoted version again (the
    // recipient erased and merged anew): the save would take now, as it
    // would have right after those writes. The refused statement wrote
    // nothing, so it runs again.
    if ((!now.has_value() || *now == expected_version) && attempt < kSaveAttempts) {
      continue;
    }
    // 0 when none is stored: a merge loads again, and starts at version 1.
    return std::unexpected(StoreError::version_conflict(
        record.github_login,
        VersionConflict{.expected_version = expected_version, .current_version = now.value_or(0)}));
  }
}

}  // namespace

// Taken by value as the in-memory store takes it; only read here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::expected<std::int64_t, StoreError> PostgresStore::save_version(
    MergedRecipient record, std::int64_t expected_version,
    std::optional<std::vector<ConflictNote>> notes, VersionChange change) {
  constexpr std::string_view operation = "save_recipient";
  auto lease = pool_->try_lease(operation);
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  const std::string key = record.github_login;
  try {
    return save_on(**lease, record, expected_version, notes, change, operation);
  } catch (const std::overflow_error&) {
    return std::unexpected(version_limit_reached(key));
  }
}

std::expected<std::vector<RecipientSaveResult>, StoreError> PostgresStore::save_recipients(
    std::vector<RecipientSave> saves) {
  auto lease = pool_->try_lease("save_recipients");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  constexpr std::string_view operation = "save_recipients";
  // The rows are written in the order of their keys' digests, whatever the
  // order of the batch, so that batches writing the same keys take their
  // locks in one order and never deadlock. The sort is stable: saves of one
  // key keep their order, and saves of different keys do not see each other.
  std::vector<pg::Digest> digests;
  digests.reserve(saves.size());
  for (const auto& save : saves) {
    digests.push_back(pg::key_digest(save.record.github_login));
  }
  std::vector<std::size_t> order;
  order.reserve(saves.size());
  for (std::size_t index = 0; index < saves.size(); ++index) {
    order.push_back(index);
  }
  std::ranges::sort(order, [&](std::size_t left, std::size_t right) {
    return std::tie(digests[left], left) < std::tie(digests[right], right);
  });

  const VersionChange change = anonymous_change();
  const ChangeBytes change_bytes{change};
  std::vector<pg::Params> params;
  params.reserve(saves.size());
  std::vector<pg::Query> queries;
  queries.reserve(saves.size() + 2);
  queries.emplace_back(&session.statements.begin);
  for (const std::size_t index : order) {
    params.push_back(save_params(saves[index].record, digests[index], saves[index].expected_version,
                                 nullptr, change_bytes));
    queries.emplace_back(&session.statements.save, &params.back());
  }
  queries.emplace_back(&session.statements.commit);
  auto outcomes = session.run(queries, operation, [&](std::vector<pg::Result>& results) {
    std::vector<std::optional<RecipientSaveResult>> read(saves.size());
    for (std::size_t place = 0; place < order.size(); ++place) {
      read[order[place]] = save_outcome(results[1 + place], saves[order[place]].expected_version);
    }
    return read;
  });
  if (!outcomes) {
    return std::unexpected(std::move(outcomes.error()));
  }
  // A refusal that raced with another writer: its version, read afresh.
  std::vector<std::size_t> unknown;
  for (std::size_t index = 0; index < saves.size(); ++index) {
    if (!(*outcomes)[index]) {
      unknown.push_back(index);
    }
  }
  if (!unknown.empty()) {
    auto versions = stored_versions(session, saves, unknown, operation);
    if (!versions) {
      return std::unexpected(std::move(versions.error()));
    }
    for (std::size_t reread = 0; reread < unknown.size(); ++reread) {
      const std::size_t index = unknown[reread];
      // 0 for a record an erasure took: the batch is kept without the save.
      (*outcomes)[index] =
          std::unexpected(VersionConflict{.expected_version = saves[index].expected_version,
                                          .current_version = (*versions)[reread].value_or(0)});
    }
  }
  std::vector<RecipientSaveResult> done;
  done.reserve(saves.size());
  for (auto& outcome : *outcomes) {
    if (outcome) {  // every one is known by now
      done.push_back(std::move(*outcome));
    }
  }
  return done;
}

// Taken by value as the in-memory store takes it; only read here.
std::expected<void, StoreError> PostgresStore::store_conflict_notes(
    std::string_view recipient_key,
    std::vector<ConflictNote> notes) {  // NOLINT(performance-unnecessary-value-param)
  auto lease = pool_->try_lease("store_conflict_notes");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  KeyParams key{recipient_key};
  pg::add_field_arrays(notes, key.params);
  const std::array queries{pg::Query{&session.statements.store_notes, &key.params}};
  return session.run(queries, "store_conflict_notes");
}

std::expected<std::optional<StoredRecipient>, StoreError> PostgresStore::load_recipient(
    std::string_view recipient_key) {
  auto lease = pool_->try_lease("load_recipient");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  KeyParams key{recipient_key};
  const std::array queries{pg::Query{&session.statements.load, &key.params}};
  return session.run(
      queries, "load_recipient",
      [](std::vector<pg::Result>& results) { return read_load(results[0].get()); },
      pg::Session::Change::none);
}

namespace {

// Runs one upsert of a row keyed by `key`, referring to `reference`, with
// its feed entry naming `actor`.
template <typename Record>
std::expected<void, StoreError> put(pg::Session& rep, const pg::Statement& statement,
                                    const Record& record, std::string_view key,
                                    std::string_view reference, std::string_view actor,
                                    std::string_view operation) {
  const pg::Digest digest_of_key = pg::key_digest(key);
  const pg::Digest digest_of_reference = pg::key_digest(reference);
  pg::Params params;
  params.add_bytes(bytes_of(digest_of_key));
  params.add_bytes(bytes_of(digest_of_reference));
  pg::add_fields(record, params);
  params.add_bytes(actor);
  const std::array queries{pg::Query{&statement, &params}};
  return rep.run(queries, operation);
}

// Runs one DELETE by key, with its feed entry naming `actor`; true when it
// removed a row.
std::expected<bool, StoreError> remove(pg::Session& rep, const pg::Statement& statement,
                                       std::string_view key, std::string_view actor,
                                       std::string_view operation) {
  KeyParams params{key};
  params.params.add_bytes(actor);
  const std::array queries{pg::Query{&statement, &params.params}};
  return rep.run(queries, operation, [](std::vector<pg::Result>& results) {
    const PGresult* rows = results[0].get();
    if (PQntuples(rows) != 1) {
      throw pg::DecodeError("PostgreSQL store: a removal gave no count");
    }
    return pg::read_int64(rows, 0, 0) > 0;
  });
}

}  // namespace

// Taken by value as the in-memory store takes it; only read here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::expected<void, StoreError> PostgresStore::put_link(RecipientLink link,
                                                        const WriteContext& context) {
  auto lease = pool_->try_lease("put_link");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  return put(session, session.statements.put_link, link, link.link_id, link.recipient_key,
             context.actor, "put_link");
}

// Taken by value as the in-memory store takes it; only read here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::expected<void, StoreError> PostgresStore::put_item(LinkedItem item,
                                                        const WriteContext& context) {
  auto lease = pool_->try_lease("put_item");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  return put(session, session.statements.put_item, item, item.item_id, item.link_id, context.actor,
             "put_item");
}

std::expected<bool, StoreError> PostgresStore::remove_link(std::string_view link_id,
                                                           const WriteContext& context) {
  auto lease = pool_->try_lease("remove_link");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  return remove(session, session.statements.remove_link, link_id, context.actor, "remove_link");
}

std::expected<bool, StoreError> PostgresStore::remove_item(std::string_view item_id,
                                                           const WriteContext& context) {
  auto lease = pool_->try_lease("remove_item");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  return remove(session, session.statements.remove_item, item_id, context.actor, "remove_item");
}

std::expected<std::vector<ConflictNote>, StoreError> PostgresStore::load_conflict_notes(
    std::string_view recipient_key) {
  auto lease = pool_->try_lease("load_conflict_notes");
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  pg::Session& session = **lease;
  KeyParams key{recipient_key};
  const std::array queries{pg::Query{&session.statements.load_notes, &key.params}};
  return session.run(
      queries, "load_conflict_notes",
      [](std::vector<pg::Result>& results) {
        const PGresult* rows = results[0].get();
        return PQntuples(rows) == 0 ? std::vector<ConflictNote>{}
                                    : pg::read_field_arrays<ConflictNote>(rows, 0, 0);
      },
      pg::Session::Change::none);
}

}  // namespace service
