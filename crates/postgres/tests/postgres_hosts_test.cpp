// The PostgreSQL store on a connection string that names several hosts (as
// in front of a cluster whose primary moves): hosts that refuse or hang are
// passed over in bounded time, a hung one is tried last afterwards; a
// session that only reads refuses writes without an unknown outcome; and
// connections that only read (on standbys) create no schema.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "support/test_database.hpp"

namespace service {
namespace {

using pg_test::expect_ok;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// A loopback TCP port that accepts connections into its backlog and never
// answers: a server that hangs.
class HungListener {
 public:
  HungListener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(socket_, 16) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback";
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    port_ = ntohs(address.sin_port);
  }
  HungListener(const HungListener&) = delete;
  HungListener& operator=(const HungListener&) = delete;
  HungListener(HungListener&&) = delete;
  HungListener& operator=(HungListener&&) = delete;
  ~HungListener() { ::close(socket_); }

  [[nodiscard]] int port() const noexcept { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

// The shared server's conninfo with its `host=` replaced by `hosts` and its
// `port=` by `ports`, in the test's own schema.
std::string with_hosts(const pg_test::TestSchema& schema, std::string_view hosts,
                       std::string_view ports) {
  std::string conninfo = schema.options().conninfo;
  const auto replace = [&](std::string_view keyword, std::string_view value) {
    const std::size_t at = conninfo.find(std::string{keyword} + "=");
    const std::size_t end = conninfo.find(' ', at);
    conninfo.replace(at, end - at, std::string{keyword} + "=" + std::string{value});
  };
  replace("port", ports);
  replace("host", hosts);
  return conninfo;
}

// The shared server's socket folder (its conninfo's host).
std::string server_host(const pg_test::TestSchema& schema) {
  const std::string conninfo = schema.options().conninfo;
  const std::size_t at = conninfo.find("host=") + 5;
  return conninfo.substr(at, conninfo.find(' ', at) - at);
}

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(PostgresHosts, AHostThatRefusesIsPassedOverAndTheNextServes) {
  pg_test::TestSchema schema{"hosts_refuse"};
  const PostgresOptions options{
      .conninfo =
          with_hosts(schema, "/nonexistent-service-socket-dir," + server_host(schema), "5432")};
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  ASSERT_EQ(store->save_recipient(MergedRecipient{.github_login = "octocat"}, 0, std::nullopt), 1);
  const auto loaded = expect_ok(store->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.version, 1);
}

TEST(PostgresHosts, AHostThatHangsCostsOneTimeoutThenIsTriedLast) {
  pg_test::TestSchema schema{"hosts_hang"};
  const HungListener hung;
  const std::string name = pg_test::unique_schema_name("hosts_hang_app");
  const PostgresOptions options{.conninfo = with_hosts(schema, "127.0.0.1," + server_host(schema),
                                                       std::to_string(hung.port()) + ",5432") +
                                            " application_name=" + name,
                                .connect_timeout = std::chrono::milliseconds{400}};
  const auto opening = Clock::now();
  auto store = expect_ok(PostgresStore::open(options, 1), "open");
  EXPECT_GE(elapsed_ms(opening), 400) << "the hung host was tried first, within its timeout";
  EXPECT_LT(elapsed_ms(opening), 4000);

  // The session ends (as at a failover); the next call connects again,
  // beginning past the host that hung.
  schema.sql().run(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1", {name});
  const auto reconnecting = Clock::now();
  expect_ok(store->ping(), "ping after the session ended");
  EXPECT_LT(elapsed_ms(reconnecting), 400) << "the hung host was tried again first";
}

TEST(PostgresHosts, ListsThatDoNotMatchAreRefusedWithoutQuotingTheString) {
  const PostgresOptions options{
      .conninfo = "host=127.0.0.1,127.0.0.2,127.0.0.3 port=1,2 password=hunter2-secret"};
  const auto opened = PostgresStore::open(options, 1);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), StoreError::Code::Unavailable);
  EXPECT_THAT(opened.error().message(), HasSubstr("do not match"));
  EXPECT_THAT(opened.error().message(), Not(HasSubstr("hunter2")));
}

TEST(PostgresHosts, AStandbyPreferredFallsBackToAServerThatWrites) {
  // The test server is no standby: asked to prefer one, the connection
  // takes it as it is, and target_session_attrs=standby alone finds none.
  pg_test::TestSchema schema{"hosts_prefer"};
  PostgresOptions options = schema.options();
  expect_ok(PostgresStore::open(options, 1), "create the schema");
  options.read_only = true;
  options.target_session_attrs = "prefer-standby";
  auto reads = expect_ok(PostgresStore::open(options, 1), "open preferring a standby");
  expect_ok(reads->ping(), "ping");
  options.target_session_attrs = "standby";
  const auto standby_only = PostgresStore::open(options, 1);
  ASSERT_FALSE(standby_only.has_value());
  EXPECT_EQ(standby_only.error().code(), StoreError::Code::Unavailable);
}

TEST(PostgresReadOnly, ConnectionsThatOnlyReadCreateNoSchemaAndNeedThisLibrarys) {
  pg_test::TestSchema schema{"read_only"};
  PostgresOptions options = schema.options();
  options.read_only = true;
  const auto too_early = PostgresStore::open(options, 1);
  ASSERT_FALSE(too_early.has_value());
  EXPECT_EQ(too_early.error().code(), StoreError::Code::Unavailable);
  EXPECT_EQ(
      schema.sql().value("SELECT count(*) FROM pg_tables WHERE schemaname = $1", {schema.name()}),
      "0")
      << "a read-only open created tables";

  auto writer = schema.open();
  ASSERT_EQ(writer->save_recipient(MergedRecipient{.github_login = "octocat"}, 0, std::nullopt), 1);
  auto reader = expect_ok(PostgresStore::open(options, 1), "read-only open over the schema");
  const auto loaded = expect_ok(reader->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.version, 1);
}

TEST(PostgresReadOnly, AWriteARefusingReadOnlySessionGetsChangedNothingAndIsKnown) {
  pg_test::TestSchema schema{"read_only_session"};
  auto writer = schema.open();
  ASSERT_EQ(writer->save_recipient(MergedRecipient{.github_login = "octocat"}, 0, std::nullopt), 1);
  // A session that only reads, as on a primary demoted under the pool.
  PostgresOptions options = schema.options();
  options.conninfo +=
      " options='-c search_path=" + schema.name() + " -c default_transaction_read_only=on'";
  options.read_only = true;  // opening in such a session creates nothing
  auto demoted = expect_ok(PostgresStore::open(options, 1), "open");
  const auto saved =
      demoted->save_recipient(MergedRecipient{.github_login = "octocat"}, 1, std::nullopt);
  ASSERT_FALSE(saved.has_value());
  // Unavailable, not OutcomeUnknown: the server refused the write.
  EXPECT_EQ(saved.error().code(), StoreError::Code::Unavailable) << saved.error();
  EXPECT_THAT(saved.error().message(), HasSubstr("25006"));
  const auto loaded = expect_ok(writer->load_recipient("octocat"), "load");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->record.version, 1);
  expect_ok(demoted->ping(), "the next call connects again");
}

}  // namespace
}  // namespace service
