// The store's operations in /metrics, by operation, backend and outcome,
// with their durations, read through the strict Prometheus text parser.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bodies.hpp"
#include "support/http_client.hpp"
#include "support/prometheus_text.hpp"
#include "support/server_process.hpp"

namespace recipientd::testing {
namespace {

// The value of the sample `name` of `family` whose labels are exactly
// `labels`; 0 when there is none (a series never observed is left out).
double value_of(const std::map<std::string, Family>& families, const std::string& family,
                const std::map<std::string, std::string>& labels, const std::string& name = "") {
  const auto found = families.find(family);
  if (found == families.end()) {
    return 0;
  }
  for (const Sample& sample : found->second.samples) {
    if (sample.name == (name.empty() ? family : name) && sample.labels == labels) {
      return sample.value;
    }
  }
  return 0;
}

TEST(RecipientdStoreMetrics, CountsEachOperationByOutcomeWithItsDuration) {
  ServerProcess server;
  const auto port = server.port();
  ASSERT_NE(port, 0);
  ASSERT_EQ(request(port, "POST", "/v1/merges", merge_body("octocat")).status, 200U);
  ASSERT_EQ(request(port, "GET", "/v1/recipients/octocat").status, 200U);
  ASSERT_EQ(request(port, "GET", "/v1/recipients/nobody").status, 404U);
  ASSERT_EQ(request(port, "DELETE", "/v1/recipients/octocat", {}, {{"If-Match", "\"7\""}}).status,
            412U);
  ASSERT_EQ(request(port, "DELETE", "/v1/recipients/nobody", {}, {{"If-Match", "\"1\""}}).status,
            404U);
  ASSERT_EQ(request(port, "DELETE", "/v1/links/none").status, 404U);
  ASSERT_EQ(request(port, "GET", "/readyz").status, 200U);

  const Reply metrics = request(port, "GET", "/metrics");
  ASSERT_EQ(metrics.status, 200U);
  const auto parsed = parse_prometheus_text(metrics.body);
  ASSERT_TRUE(parsed.has_value()) << parsed.error() << "\n" << metrics.body;
  const auto& families = *parsed;
  ASSERT_TRUE(families.contains("recipientd_store_operations_total")) << metrics.body;
  EXPECT_EQ(families.at("recipientd_store_operations_total").type, "counter");
  ASSERT_TRUE(families.contains("recipientd_store_operation_duration_seconds")) << metrics.body;
  EXPECT_EQ(families.at("recipientd_store_operation_duration_seconds").type, "histogram");

  struct Expected {
    std::string operation;
    std::string outcome;
    double at_least;
  };
  const std::vector<Expected> table{
      // The merge loads, then saves; the snapshots load (nothing found is
      // still a load that succeeded).
      {.operation = "load_recipient", .outcome = "ok", .at_least = 3},
      {.operation = "save_version", .outcome = "ok", .at_least = 1},
      {.operation = "erase_recipient", .outcome = "conflict", .at_least = 1},
      {.operation = "erase_recipient", .outcome = "not_found", .at_least = 1},
      {.operation = "remove_link", .outcome = "ok", .at_least = 1},
      {.operation = "ping", .outcome = "ok", .at_least = 1},
  };
  for (const Expected& row : table) {
    const std::map<std::string, std::string> labels{
        {"operation", row.operation}, {"backend", "memory"}, {"outcome", row.outcome}};
    EXPECT_GE(value_of(families, "recipientd_store_operations_total", labels), row.at_least)
        << row.operation << " " << row.outcome;
  }
  // Nothing failed that way in memory.
  for (const Sample& sample : families.at("recipientd_store_operations_total").samples) {
    EXPECT_NE(sample.labels.at("outcome"), "unavailable") << sample.labels.at("operation");
    EXPECT_EQ(sample.labels.size(), 3U);
  }
  // Each operation's histogram counts every call of it, whatever its outcome.
  for (const std::string operation : {"load_recipient", "erase_recipient"}) {
    double calls = 0;
    for (const Sample& sample : families.at("recipientd_store_operations_total").samples) {
      if (sample.labels.at("operation") == operation) {
        calls += sample.value;
      }
    }
    EXPECT_EQ(value_of(families, "recipientd_store_operation_duration_seconds",
                       {{"operation", operation}, {"backend", "memory"}},
                       "recipientd_store_operation_duration_seconds_count"),
              calls)
        << operation;
  }
  // An in-memory store has no pool.
  EXPECT_FALSE(families.contains("recipientd_store_pool_leased"));
  EXPECT_FALSE(families.contains("recipientd_store_pool_waiting"));
}

}  // namespace
}  // namespace recipientd::testing
