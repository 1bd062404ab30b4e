// The PostgreSQL store against a server on this machine, each operation
// beside its floor, then the figures that matter as ratios of this one run:
//
//   a save (new key, replacement, conflict)  beside  a prepared one-row
//     upsert of a two-column table, committed the same way (the floor of
//     any durable write);
//   a load and a snapshot                    beside  a prepared primary-key
//     lookup of one table holding the rows the load returns, byte for byte
//     (the floor of that read), and beside a prepared SELECT 1 (the floor
//     of any read);
//   a merge (merge_and_save: load, merge, save with notes)  beside  a load
//     and a save with notes: one round trip more than the load;
//   a version (load_version) and a page of 20 versions  beside  a load;
//   10^4 saves in one pipelined batch        beside  10^4 saves one at a time;
//   a merge whose feed entry is kept          beside  the same merge with the
//     entry's insert skipped (by a trigger of a schema of its own);
//   pages of 1000 feed entries read, already sequenced, and 1000 fresh
//     entries sequenced then read (the reader's share of the feed's cost).
//
// SERVICE_TEST_POSTGRES names the server (the ctest fixture sets it).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include "median_reporter.hpp"
#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "service/store/store_operations.hpp"

namespace {

using service::MergedRecipient;
using service::PostgresStore;

constexpr int kBatch = 10'000;

// The libpq connection of the floors, and of the set-up SQL.
struct Sql {
  struct Close {
    void operator()(PGconn* open) const noexcept { PQfinish(open); }
  };
  struct Clear {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
  };
  using Result = std::unique_ptr<PGresult, Clear>;

  explicit Sql(const std::string& conninfo) : connection(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(connection.get()) != CONNECTION_OK) {
      throw std::runtime_error(std::string{"cannot connect: "} + PQerrorMessage(connection.get()));
    }
    PQsetNoticeProcessor(connection.get(), [](void*, const char*) {}, nullptr);
  }
  void run(const char* sql) const {
    const Result result{PQexec(connection.get(), sql)};
    check(result.get(), sql);
  }
  void prepare(const char* name, const char* sql, int count) const {
    const Result result{PQprepare(connection.get(), name, sql, count, nullptr)};
    check(result.get(), sql);
  }
  // Runs a prepared statement with binary parameters.
  void exec(const char* name, int count, const char* const* values, const int* lengths) const {
    const std::array<int, 2> formats{1, 1};
    const Result result{
        PQexecPrepared(connection.get(), name, count, values, lengths, formats.data(), 1)};
    check(result.get(), name);
  }
  static void check(const PGresult* result, const char* what) {
    const auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw std::runtime_error(std::string{what} + ": " + PQresultErrorMessage(result));
    }
  }

  std::unique_ptr<PGconn, Close> connection;
};

// The server and a schema of this run, emptied at its start.
struct Setup {
  Setup() {
    const char* conninfo = std::getenv("SERVICE_TEST_POSTGRES");
    if (conninfo == nullptr) {
      throw std::runtime_error("SERVICE_TEST_POSTGRES is not set (run through ctest)");
    }
    schema = "bench_" + std::to_string(::getpid());
    Sql{conninfo}.run(
        ("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema).c_str());
    in_schema = std::string{conninfo} + " options='-c search_path=" + schema + "'";
  }
  // A further schema of this run, empty, and the conninfo of its tables.
  [[nodiscard]] std::string extra_schema(const std::string& purpose) const {
    const char* conninfo = std::getenv("SERVICE_TEST_POSTGRES");
    const std::string name = schema + "_" + purpose;
    Sql{conninfo}.run(
        ("DROP SCHEMA IF EXISTS " + name + " CASCADE; CREATE SCHEMA " + name).c_str());
    return std::string{conninfo} + " options='-c search_path=" + name + "'";
  }
  std::string schema;
  std::string in_schema;
};

const Setup& setup() {
  static const Setup instance;
  return instance;
}

std::unique_ptr<PostgresStore> open_store() {
  auto store = PostgresStore::open({.conninfo = setup().in_schema}, 1);
  if (!store) {
    throw std::runtime_error(store.error().message());
  }
  return std::move(*store);
}

// A recipient as a merge makes it: most texts set, a few short lists.
MergedRecipient recipient(std::string login) {
  return MergedRecipient{
      .github_login = std::move(login),
      .github_id = "1234567",
      .shopify_customer_id = "cust-0042",
      .shopify_order_id = "order-7781",
      .discord_username = "octo",
      .profile_text_1 = "A longer profile text of a few dozen bytes.",
      .missing_fields = {"shopify_customer_id"},
      .discrepancy = {.detected = true, .message = "Recipient data differs across providers"},
      .profile_list_1 = {"alpha", "beta", "gamma"},
      .profile_list_2 = {"delta"}};
}

// A key no earlier iteration of any benchmark used.
std::string fresh_key(const char* prefix) {
  static std::int64_t next = 0;
  return std::string{prefix} + std::to_string(next++);
}

// False, the benchmark stopped with the reason, when the save failed.
bool check_saved(benchmark::State& state,
                 const std::expected<std::int64_t, service::StoreError>& saved) {
  if (saved) {
    return true;
  }
  if (saved.error().code() == service::StoreError::Code::VersionConflict) {
    state.SkipWithError("unexpected version conflict");
  } else {
    state.SkipWithError(saved.error().message().c_str());
  }
  return false;
}

// ---- Floors ---------------------------------------------------------------

// The floor of a durable write: a prepared one-row upsert of (bytea, bigint),
// committed as every statement of the store is.
void floor_upsert(benchmark::State& state, bool new_key) {
  const Sql sql{setup().in_schema};
  sql.run("CREATE TABLE IF NOT EXISTS floor_kv (k bytea PRIMARY KEY, v bigint NOT NULL)");
  sql.prepare("upsert",
              "INSERT INTO floor_kv (k, v) VALUES ($1, $2) "
              "ON CONFLICT (k) DO UPDATE SET v = EXCLUDED.v",
              2);
  std::int64_t value = 0;
  std::string key = "floor";
  for (auto _ : state) {
    if (new_key) {
      key = fresh_key("floor-");
    }
    const std::uint64_t big_endian = __builtin_bswap64(static_cast<std::uint64_t>(++value));
    std::array<char, sizeof big_endian> bytes{};
    std::memcpy(bytes.data(), &big_endian, bytes.size());
    const std::array<const char*, 2> values{key.data(), bytes.data()};
    const std::array<int, 2> lengths{static_cast<int>(key.size()), 8};
    sql.exec("upsert", 2, values.data(), lengths.data());
  }
}

// The floor of any read: a prepared SELECT 1.
void floor_select_1(benchmark::State& state) {
  const Sql sql{setup().in_schema};
  sql.prepare("one", "SELECT 1", 0);
  for (auto _ : state) {
    sql.exec("one", 0, nullptr, nullptr);
  }
}

// The floor of a load: a prepared primary-key lookup of one table whose
// rows are the rows a load of `key` returns, column for column and byte for
// byte (kind, then the record's, a link's and an item's columns, the others
// NULL), built from the store's own tables.
void floor_pk_lookup(benchmark::State& state, const std::string& key) {
  const Sql sql{setup().in_schema};
  // Each table's field columns (not the digests the store keys rows by).
  const auto columns_of = [&](const char* table) {
    const Sql::Result result{
        PQexecParams(sql.connection.get(),
                     "SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute "
                     "WHERE attrelid = $1::regclass AND attnum > 0 AND NOT attisdropped "
                     "AND attname NOT LIKE '%_sha256' ORDER BY attnum",
                     1, nullptr, std::array<const char*, 1>{table}.data(), nullptr, nullptr, 0)};
    Sql::check(result.get(), table);
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(static_cast<std::size_t>(PQntuples(result.get())));
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      out.emplace_back(PQgetvalue(result.get(), row, 0), PQgetvalue(result.get(), row, 1));
    }
    return out;
  };
  const auto recipient = columns_of("recipients");
  const auto link = columns_of("recipient_links");
  const auto item = columns_of("linked_items");
  std::string definitions = "k bytea, kind bigint";
  std::string names = "kind";
  for (const auto* columns : {&recipient, &link, &item}) {
    const char* prefix = columns == &recipient ? "r_" : columns == &link ? "l_" : "i_";
    for (const auto& [name, type] : *columns) {
      definitions.append(", ").append(prefix).append(name).append(" ").append(type);
      names.append(", ").append(prefix).append(name);
    }
  }
  // The values of one kind of row: its columns, the others NULL.
  const auto values = [&](const auto& own, const char* alias) {
    std::string out;
    for (const auto* columns : {&recipient, &link, &item}) {
      for (const auto& [name, type] : *columns) {
        out.append(", ");
        if (columns == &own) {
          out.append(alias).append(".").append(name);
        } else {
          out.append("NULL::").append(type);
        }
      }
    }
    return out;
  };
  const std::string quoted = "'" + key + "'::bytea";  // a key of this program's own
  sql.run("DROP TABLE IF EXISTS floor_load");
  sql.run(("CREATE TABLE floor_load (" + definitions + ")").c_str());
  sql.run(("INSERT INTO floor_load SELECT " + quoted + ", 0" + values(recipient, "r") +
           " FROM recipients AS r WHERE r.github_login = " + quoted)
              .c_str());
  sql.run(("INSERT INTO floor_load SELECT " + quoted + ", 1" + values(link, "l") +
           " FROM recipient_links AS l WHERE l.recipient_key = " + quoted)
              .c_str());
  sql.run(("INSERT INTO floor_load SELECT " + quoted + ", 2" + values(item, "i") +
           " FROM linked_items AS i JOIN recipient_links AS l ON l.link_id = i.link_id "
           "WHERE i.active AND l.recipient_key = " +
           quoted)
              .c_str());
  // A primary key over the key and a row number, as the table's lookup.
  sql.run("ALTER TABLE floor_load ADD COLUMN n bigint GENERATED ALWAYS AS IDENTITY");
  sql.run("ALTER TABLE floor_load ADD PRIMARY KEY (k, n)");
  sql.run("ANALYZE floor_load");
  sql.prepare("lookup", ("SELECT " + names + " FROM floor_load WHERE k = $1").c_str(), 1);
  const std::array<const char*, 1> parameter{key.data()};
  const std::array<int, 1> length{static_cast<int>(key.size())};
  for (auto _ : state) {
    sql.exec("lookup", 1, parameter.data(), length.data());
  }
}

// ---- The store ------------------------------------------------------------

void save_new_key(benchmark::State& state) {
  auto store = open_store();
  for (auto _ : state) {
    if (!check_saved(state, store->save_recipient(recipient(fresh_key("new-")), 0, std::nullopt))) {
      break;
    }
  }
}

void save_replacement(benchmark::State& state) {
  auto store = open_store();
  const std::string key = fresh_key("replaced-");
  auto version = store->save_recipient(recipient(key), 0, std::nullopt).value_or(0);
  for (auto _ : state) {
    auto saved = store->save_recipient(recipient(key), version, std::nullopt);
    if (!check_saved(state, saved)) {
      break;
    }
    version = *saved;
  }
}

// A replacement that replaces the recipient's notes too, as a merge saves.
void save_replacement_with_notes(benchmark::State& state) {
  auto store = open_store();
  const std::string key = fresh_key("replaced-with-notes-");
  auto version = store->save_recipient(recipient(key), 0, std::nullopt).value_or(0);
  const std::vector<service::ConflictNote> notes = {{.recipient = key,
                                                     .field = "discord_username",
                                                     .provider_value = "octo",
                                                     .stored_value = "cat",
                                                     .message = "discord_username differs"}};
  for (auto _ : state) {
    auto saved = store->save_recipient(recipient(key), version, notes);
    if (!check_saved(state, saved)) {
      break;
    }
    version = *saved;
  }
}

void save_conflict(benchmark::State& state) {
  auto store = open_store();
  const std::string key = fresh_key("conflict-");
  (void)store->save_recipient(recipient(key), 0, std::nullopt);
  for (auto _ : state) {
    auto refused = store->save_recipient(recipient(key), 99, std::nullopt);
    if (refused || refused.error().code() != service::StoreError::Code::VersionConflict) {
      state.SkipWithError("no conflict");
      break;
    }
  }
}

// The store's own round trip (an unprepared SELECT 1 in pipeline mode):
// what the store adds to the floor before any table is read.
void ping(benchmark::State& state) {
  auto store = open_store();
  for (auto _ : state) {
    if (!store->ping()) {
      state.SkipWithError("ping failed");
      break;
    }
  }
}

// A recipient with 3 links and 6 items (4 of them active).
std::string stored_recipient(PostgresStore& store) {
  const std::string key = fresh_key("loaded-");
  (void)store.save_recipient(recipient(key), 0, std::nullopt);
  for (int link = 0; link < 3; ++link) {
    const std::string link_id = key + "-l" + std::to_string(link);
    (void)store.put_link(
        {.link_id = link_id,
         .recipient_key = key,
         .labels = {"a", "b"},
         .preferred_value = link == 1 ? std::optional<std::string>{"p"} : std::nullopt,
         .extra_value = "e"});
    for (int item = 0; item < 2; ++item) {
      (void)store.put_item({.item_id = link_id + "-i" + std::to_string(item),
                            .link_id = link_id,
                            .label = "label",
                            .detail = "detail",
                            .active = item == 0 || link == 0});
    }
  }
  return key;
}

// The recipient the loads read, stored once.
const std::string& loaded_key() {
  static const std::string key = [] {
    auto store = open_store();
    return stored_recipient(*store);
  }();
  return key;
}

void load(benchmark::State& state) {
  auto store = open_store();
  const std::string& key = loaded_key();
  for (auto _ : state) {
    auto loaded = store->load_recipient(key);
    if (!loaded || !loaded->has_value()) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(loaded);
  }
}

void snapshot(benchmark::State& state) {
  auto store = open_store();
  const std::string& key = loaded_key();
  for (auto _ : state) {
    auto built = service::get_recipient_snapshot(*store, key);
    if (!built) {
      state.SkipWithError("snapshot failed");
      break;
    }
    benchmark::DoNotOptimize(built);
  }
}

// One merge_and_save after another into one login, each with another
// Discord user name, so that each saves a note with the record.
// A version of the recipient the loads read (its current one), and a page
// of 20 versions of a recipient of 100.
void load_version(benchmark::State& state) {
  auto store = open_store();
  const std::string& key = loaded_key();
  for (auto _ : state) {
    auto loaded = store->load_version(key, std::nullopt);
    if (!loaded || !loaded->has_value()) {
      state.SkipWithError("load_version failed");
      break;
    }
    benchmark::DoNotOptimize(loaded);
  }
}

void list_versions(benchmark::State& state) {
  auto store = open_store();
  const std::string key = fresh_key("listed-");
  for (std::int64_t version = 0; version < 100; ++version) {
    if (!check_saved(state, store->save_recipient(recipient(key), version, std::nullopt))) {
      return;
    }
  }
  for (auto _ : state) {
    auto listed = store->list_versions(key, 60, 20);
    if (!listed || listed->size() != 20) {
      state.SkipWithError("list_versions failed");
      break;
    }
    benchmark::DoNotOptimize(listed);
  }
}

void merge_in(benchmark::State& state, const std::string& conninfo) {
  auto store = service::PostgresStore::open({.conninfo = conninfo}, 1);
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return;
  }
  const std::string login = fresh_key("merged-");
  std::int64_t round = 0;
  for (auto _ : state) {
    service::MergeInput input{
        .github = {.github_id = "1234567",
                   .discord_username = "octo-" + std::to_string(++round),
                   .profile_text_1 = "A longer profile text of a few dozen bytes.",
                   .github_login = login,
                   .profile_list_1 = {"alpha", "beta", "gamma"}},
        .shopify_customer = {.shopify_customer_id = "cust-0042"},
        .shopify_shipment = {.order_id = "order-7781"}};
    auto saved = service::merge_and_save(**store, std::move(input));
    if (!saved) {
      state.SkipWithError(saved.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(saved);
  }
}

void merge(benchmark::State& state) {
  merge_in(state, setup().in_schema);
}

// The merge in a schema whose feed entries are never inserted: a trigger
// skips each one (a cost of its own, so the ratio errs on the feed's side).
void merge_without_feed_entry(benchmark::State& state) {
  const std::string conninfo = setup().extra_schema("no_feed");
  (void)service::PostgresStore::open({.conninfo = conninfo}, 1);  // creates the tables
  const Sql sql{conninfo};
  sql.run(
      "CREATE FUNCTION skip_entry() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RETURN NULL; END $$");
  sql.run(
      "CREATE TRIGGER skip_entry BEFORE INSERT ON change_feed FOR EACH ROW EXECUTE FUNCTION "
      "skip_entry()");
  merge_in(state, conninfo);
}

constexpr int kFeedPage = 1000;
constexpr int kFeedEntries = 100'000;

// The rows of `count` feed entries of merges of 1000 logins, with the
// positions after `first` when `sequenced`, else none.
std::string feed_rows(std::int64_t first, std::int64_t count, bool sequenced) {
  const std::string from = std::to_string(first + 1);
  const std::string to = std::to_string(first + count);
  return "INSERT INTO change_feed (position, kind, login_sha256, login, version, actor, saved_at) "
         "SELECT " +
         std::string{sequenced ? "g" : "NULL"} +
         ", 'merge', sha256(convert_to('login-' || g % 1000, 'UTF8')), convert_to('login-' || g % "
         "1000, 'UTF8'), g / 1000 + 1, convert_to('bench', 'UTF8'), now() FROM generate_series(" +
         from + ", " + to + ") AS g";
}

// Pages of 1000 entries of a feed of 10^5, already sequenced, read in turn.
void feed_read(benchmark::State& state) {
  const std::string conninfo = setup().extra_schema("feed_read");
  auto store = service::PostgresStore::open({.conninfo = conninfo}, 1);
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return;
  }
  const Sql sql{conninfo};
  sql.run(feed_rows(0, kFeedEntries, true).c_str());
  sql.run(("UPDATE change_feed_state SET last_position = " + std::to_string(kFeedEntries)).c_str());
  sql.run("VACUUM ANALYZE change_feed");
  service::FeedPosition after = 0;
  for (auto _ : state) {
    auto page = (*store)->read_changes(after, kFeedPage);
    if (!page || page->entries.size() != kFeedPage) {
      state.SkipWithError("read_changes failed");
      break;
    }
    after = page->next % kFeedEntries;
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations() * kFeedPage);
}

// 1000 entries committed without positions (outside the timing), then the
// read that sequences and reads them: what following live writes costs.
void feed_sequence_and_read(benchmark::State& state) {
  const std::string conninfo = setup().extra_schema("feed_sequence");
  auto store = service::PostgresStore::open({.conninfo = conninfo}, 1);
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return;
  }
  const Sql sql{conninfo};
  service::FeedPosition after = 0;
  std::int64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sql.run(feed_rows(written, kFeedPage, false).c_str());
    written += kFeedPage;
    state.ResumeTiming();
    auto page = (*store)->read_changes(after, kFeedPage);
    if (!page || page->entries.size() != kFeedPage) {
      state.SkipWithError("read_changes failed");
      break;
    }
    after = page->next;
  }
  state.SetItemsProcessed(state.iterations() * kFeedPage);
}

// 10^4 new recipients per iteration: in one pipelined batch, or one save
// (one round trip, one commit) at a time.
void batch(benchmark::State& state, bool pipelined) {
  auto store = open_store();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<service::RecipientSave> saves;
    saves.reserve(kBatch);
    for (int index = 0; index < kBatch; ++index) {
      saves.push_back({recipient(fresh_key("batch-")), 0});
    }
    state.ResumeTiming();
    if (pipelined) {
      if (auto saved = store->save_recipients(std::move(saves)); !saved) {
        state.SkipWithError(saved.error().message().c_str());
        break;
      }
    } else {
      for (auto& save : saves) {
        if (!check_saved(state, store->save_recipient(std::move(save.record), 0, std::nullopt))) {
          return;
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- Report ---------------------------------------------------------------

// Prints numerator / denominator of the real times measured beside the goal.
void print_ratio(const std::map<std::string, service::pg_bench::Measurement>& measurements,
                 const char* figure, const std::string& numerator, const std::string& denominator,
                 bool at_least, double bound) {
  const auto top = measurements.find(numerator);
  const auto bottom = measurements.find(denominator);
  if (top == measurements.end() || bottom == measurements.end() ||
      bottom->second.nanoseconds == 0) {
    std::printf("  %-58s (not measured)\n", figure);
    return;
  }
  const double value = top->second.nanoseconds / bottom->second.nanoseconds;
  const bool met = at_least ? value >= bound : value <= bound;
  std::printf("  %-58s %8.2f   goal %s %.1f  %s   (%.1f us / %.1f us)\n", figure, value,
              at_least ? ">=" : "<=", bound, met ? "met" : "MISSED", top->second.nanoseconds / 1e3,
              bottom->second.nanoseconds / 1e3);
}

// Prints the items per second of `name`, `items` per iteration, beside the goal.
void print_rate(const std::map<std::string, service::pg_bench::Measurement>& measurements,
                const char* figure, const std::string& name, double items, double goal) {
  const auto found = measurements.find(name);
  if (found == measurements.end() || found->second.nanoseconds == 0) {
    std::printf("  %-58s (not measured)\n", figure);
    return;
  }
  const double rate = items * 1e9 / found->second.nanoseconds;
  std::printf("  %-58s %8.0f   goal >= %.0f  %s   (%.1f us per %.0f)\n", figure, rate, goal,
              rate >= goal ? "met" : "MISSED", found->second.nanoseconds / 1e3, items);
}

// A merge is a load and a save with notes: its time less a load's, in
// saves with notes (one round trip and one commit each), should be 1.
void print_merge(const std::map<std::string, service::pg_bench::Measurement>& measurements) {
  const auto merged = measurements.find("merge");
  const auto loaded = measurements.find("load");
  const auto saved = measurements.find("save/replacement_with_notes");
  if (merged == measurements.end() || loaded == measurements.end() || saved == measurements.end() ||
      saved->second.nanoseconds == 0) {
    std::printf("  %-58s (not measured)\n", "(merge - load) / replacement with notes");
    return;
  }
  const double value =
      (merged->second.nanoseconds - loaded->second.nanoseconds) / saved->second.nanoseconds;
  std::printf("  %-58s %8.2f   goal <= 1.3  %s   (%.1f us - %.1f us) / %.1f us\n",
              "(merge - load) / replacement with notes", value, value <= 1.3 ? "met" : "MISSED",
              merged->second.nanoseconds / 1e3, loaded->second.nanoseconds / 1e3,
              saved->second.nanoseconds / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  try {
    (void)setup();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "postgres_benchmarks: %s\n", error.what());
    return 1;
  }
  benchmark::RegisterBenchmark("floor/upsert_existing_key", floor_upsert, false)->UseRealTime();
  benchmark::RegisterBenchmark("floor/upsert_new_key", floor_upsert, true)->UseRealTime();
  benchmark::RegisterBenchmark("floor/select_1", floor_select_1)->UseRealTime();
  benchmark::RegisterBenchmark("floor/pk_lookup_of_the_load", [](benchmark::State& state) {
    floor_pk_lookup(state, loaded_key());
  })->UseRealTime();
  benchmark::RegisterBenchmark("save/new_key", save_new_key)->UseRealTime();
  benchmark::RegisterBenchmark("save/replacement", save_replacement)->UseRealTime();
  benchmark::RegisterBenchmark("save/replacement_with_notes", save_replacement_with_notes)
      ->UseRealTime();
  benchmark::RegisterBenchmark("save/conflict", save_conflict)->UseRealTime();
  benchmark::RegisterBenchmark("ping", ping)->UseRealTime();
  benchmark::RegisterBenchmark("load", load)->UseRealTime();
  benchmark::RegisterBenchmark("snapshot", snapshot)->UseRealTime();
  benchmark::RegisterBenchmark("merge", merge)->UseRealTime();
  benchmark::RegisterBenchmark("feed/merge_without_entry", merge_without_feed_entry)->UseRealTime();
  benchmark::RegisterBenchmark("feed/read_1000", feed_read)->UseRealTime();
  benchmark::RegisterBenchmark("feed/sequence_and_read_1000", feed_sequence_and_read)
      ->UseRealTime();
  benchmark::RegisterBenchmark("history/load_version", load_version)->UseRealTime();
  benchmark::RegisterBenchmark("history/list_versions", list_versions)->UseRealTime();
  benchmark::RegisterBenchmark("batch/pipelined", batch, true)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("batch/one_at_a_time", batch, false)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);

  service::pg_bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nFigures of this run (ratios of real times per operation)\n");
  print_ratio(reporter.measurements(), "save, new key / upsert of a new key", "save/new_key",
              "floor/upsert_new_key", false, 1.5);
  print_ratio(reporter.measurements(), "save, replacement / upsert of an existing key",
              "save/replacement", "floor/upsert_existing_key", false, 1.5);
  print_ratio(reporter.measurements(), "save, conflict / upsert of an existing key",
              "save/conflict", "floor/upsert_existing_key", false, 1.5);
  print_ratio(reporter.measurements(), "load / primary-key lookup of the same rows", "load",
              "floor/pk_lookup_of_the_load", false, 1.5);
  print_ratio(reporter.measurements(), "snapshot / primary-key lookup of the same rows", "snapshot",
              "floor/pk_lookup_of_the_load", false, 1.7);
  print_ratio(reporter.measurements(), "primary-key lookup of the same rows / SELECT 1",
              "floor/pk_lookup_of_the_load", "floor/select_1", false, 2.0);
  print_ratio(reporter.measurements(), "load / SELECT 1", "load", "floor/select_1", false, 3.0);
  print_ratio(reporter.measurements(), "ping through the store / SELECT 1", "ping",
              "floor/select_1", false, 1.5);
  print_merge(reporter.measurements());
  print_ratio(reporter.measurements(), "a version / load", "history/load_version", "load", false,
              1.5);
  print_ratio(reporter.measurements(), "a page of 20 versions / load", "history/list_versions",
              "load", false, 2.0);
  print_ratio(reporter.measurements(), "10^4 saves: one at a time / pipelined batch",
              "batch/one_at_a_time", "batch/pipelined", true, 5.0);
  print_ratio(reporter.measurements(), "merge throughput with the feed / without",
              "feed/merge_without_entry", "merge", true, 0.9);
  print_rate(reporter.measurements(), "feed entries read per second, pages of 1000",
             "feed/read_1000", kFeedPage, 50'000);
  print_rate(reporter.measurements(), "feed entries sequenced and read per second",
             "feed/sequence_and_read_1000", kFeedPage, 50'000);
  benchmark::Shutdown();
  return 0;
}
