/*
 * Counts answered requests and saved merges, and renders them with gauges of the server, the store
 * and the process as Prometheus text. observe and merge_saved only add to atomic counters with
 * relaxed ordering, so they need no lock and can run while prometheus_text reads. The price is
 * that one rendering is not a snapshot of a single moment: a request may already be in one series
 * and not yet in another. Values owned elsewhere are read through pointers and a callback, which
 * must stay valid as long as the Metrics object is used.
 */
#include "observe/metrics.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include "observe/prometheus_number.hpp"

namespace recipientd {

namespace {

// The label of the responses no route answered (no route, a bad request line).
constexpr std::string_view kNoRoute = "none";

// The process's CPU time, resident memory and open files, from /proc.
std::string process_metrics() {
  std::string out;
  // If the file cannot be opened, the CPU and memory series are left out rather than reported as
  // zero.
  if (std::ifstream stat("/proc/self/stat"); stat) {
    std::string line;
    std::getline(stat, line);
    const std::string_view text(line);
    // The fields after the command's closing parenthesis: state is the 3rd
    // field, utime the 14th, stime the 15th, rss the 24th.
    const std::size_t close = text.rfind(')');
    // The last parenthesis is the one that counts, because the command name may itself contain
    // spaces and parentheses.
    if (close != std::string_view::npos) {
      std::vector<std::string_view> fields;
      // Skips the parenthesis and the blank after it, so that fields[0] is the state, field 3 in
      // the numbering of /proc.
      std::string_view rest = text.substr(close + 2);
      while (!rest.empty()) {
        const std::size_t blank = rest.find(' ');
        fields.push_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
      }
      // Takes the 1-based field number of /proc: number(14) reads fields[11]. A line that is too
      // short gives 0. The copy into a string is needed because strtod expects a terminating zero,
      // which a view into the line does not have.
      const auto number = [&](std::size_t field) {
        return field - 3 < fields.size()
                   ? std::strtod(std::string(fields[field - 3]).c_str(), nullptr)
                   : 0.0;
      };
      // CPU times are given in clock ticks and resident memory in pages. With 100 ticks a second,
      // 250 user and 50 system ticks print as 3.00; with pages of 4096 bytes, 2560 pages print as
      // 10485760.
      const auto ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
      const auto page = static_cast<double>(sysconf(_SC_PAGESIZE));
      std::array<char, 64> value{};
      std::snprintf(value.data(), value.size(), "%.2f", (number(14) + number(15)) / ticks);
      out += "# HELP process_cpu_seconds_total User and system CPU time spent, in seconds.\n";
      out += "# TYPE process_cpu_seconds_total counter\n";
      out += "process_cpu_seconds_total " + std::string(value.data()) + "\n";
      std::snprintf(value.data(), value.size(), "%.0f", number(24) * page);
      out += "# HELP process_resident_memory_bytes Resident memory, in bytes.\n";
      out += "# TYPE process_resident_memory_bytes gauge\n";
      out += "process_resident_memory_bytes " + std::string(value.data()) + "\n";
    }
  }
  // The error_code overloads keep a failure from throwing out of the rendering; the count is then
  // dropped, since a partial one would mislead. The descriptor that reads the directory is itself
  // among those counted.
  std::error_code error;
  std::size_t open = 0;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    ++open;
  }
  if (!error) {
    out += "# HELP process_open_fds Open file descriptors.\n";
    out += "# TYPE process_open_fds gauge\n";
    out += "process_open_fds " + std::to_string(open) + "\n";
  }
  rlimit limit{};
  // An unlimited soft limit has no useful number, so the series is left out.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    out += "# HELP process_max_fds The soft limit of open file descriptors.\n";
    out += "# TYPE process_max_fds gauge\n";
    out += "process_max_fds " + std::to_string(limit.rlim_cur) + "\n";
  }
  return out;
}

}  // namespace

// Allocates one slot more than there are routes; the last one collects the responses that match no
// route. The slots are sized here once and must not be resized later, because observe updates them
// in place from running requests.
Metrics::Metrics(std::span<const std::string_view> routes, const http::ServerCounters* server,
                 std::string_view version, std::size_t pool_connections, const StoreMetrics* store,
                 std::function<PoolGauges()> pool)
    : routes_(routes.size() + 1),
      server_(server),
      version_(version),
      pool_connections_(pool_connections),
      store_(store),
      pool_(std::move(pool)) {
  for (std::size_t slot = 0; slot < routes.size(); ++slot) {
    routes_[slot].label = routes[slot];
  }
  routes_.back().label = kNoRoute;
}

Metrics::RouteCounters& Metrics::counters_of(std::string_view route) noexcept {
  // The search stops before the last slot, so an unknown name falls through to the shared one
  // instead of creating a new label.
  for (std::size_t slot = 0; slot + 1 < routes_.size(); ++slot) {
    if (routes_[slot].label == route) {
      return routes_[slot];
    }
  }
  return routes_.back();
}

void Metrics::observe(std::string_view route, std::string_view method, unsigned status,
                      std::chrono::microseconds elapsed) noexcept {
  RouteCounters& counters = counters_of(route);
  std::size_t method_slot = 0;
  // Stops at the last slot at the latest, so a method not found earlier is counted there and the
  // index stays in range.
  while (method_slot + 1 < kMethods.size() && kMethods.at(method_slot) != method) {
    ++method_slot;
  }
  std::size_t status_slot = 0;
  // A zero in kStatuses ends the search early, as does the last slot. The check after the loop
  // tells a real match from such a stop and sends an unlisted status to the last slot.
  while (status_slot + 1 < kStatusSlots && kStatuses.at(status_slot) != 0 &&
         kStatuses.at(status_slot) != status) {
    ++status_slot;
  }
  if (kStatuses.at(status_slot) != status) {
    status_slot = kStatusSlots - 1;
  }
  counters.requests.at(method_slot).at(status_slot).fetch_add(1, std::memory_order_relaxed);
  const std::int64_t micros = elapsed.count();
  std::size_t bucket = 0;
  // Bounds are inclusive, as Prometheus defines "le": with a bound of 1000, a request of 1000
  // microseconds lands in that bucket and one of 1001 in a later one. Whatever exceeds the earlier
  // bounds ends in the last bucket.
  while (bucket + 1 < kBuckets.size() && micros > kBuckets.at(bucket)) {
    ++bucket;
  }
  // Only one bucket is incremented per request; the running totals that the histogram format wants
  // are formed in prometheus_text.
  counters.buckets.at(bucket).fetch_add(1, std::memory_order_relaxed);
  // A negative duration counts as 0, since the cast would turn -1 into 18446744073709551615 and
  // ruin the sum.
  counters.latency_sum_us.fetch_add(static_cast<std::uint64_t>(micros < 0 ? 0 : micros),
                                    std::memory_order_relaxed);
}

void Metrics::merge_saved(std::uint64_t conflicts_retried) noexcept {
  merges_.fetch_add(1, std::memory_order_relaxed);
  // Adds the retries this one merge needed, which is 0 when the first attempt was saved.
  conflicts_retried_.fetch_add(conflicts_retried, std::memory_order_relaxed);
}

std::string Metrics::prometheus_text() const {
  const std::vector<RouteCounters>& all = routes_;
  std::string out;
  out += "# HELP recipientd_requests_total Responses by route, method and status.\n";
  out += "# TYPE recipientd_requests_total counter\n";
  for (const RouteCounters& route : all) {
    for (std::size_t method = 0; method < kMethods.size(); ++method) {
      for (std::size_t status = 0; status < kStatusSlots; ++status) {
        const std::uint64_t count =
            route.requests.at(method).at(status).load(std::memory_order_relaxed);
        // Combinations never seen are skipped, so a series first appears with its first response.
        if (count == 0) {
          continue;
        }
        const unsigned code = kStatuses.at(status);
        out += "recipientd_requests_total{route=\"" + std::string(route.label) + "\",method=\"" +
               std::string(kMethods.at(method)) + "\",status=\"" +
               (code == 0 ? std::string("other") : std::to_string(code)) + "\"} " +
               std::to_string(count) + "\n";
      }
    }
  }
  out +=
      "# HELP recipientd_request_duration_seconds Time from a complete request header to its "
      "response ready to send, by route.\n";
  out += "# TYPE recipientd_request_duration_seconds histogram\n";
  for (const RouteCounters& route : all) {
    std::uint64_t cumulative = 0;
    // This first pass only finds out whether the route has any observations; a route without them
    // gets no histogram.
    for (const auto& bucket : route.buckets) {
      cumulative += bucket.load(std::memory_order_relaxed);
    }
    if (cumulative == 0) {
      continue;
    }
    const std::string label(route.label);
    cumulative = 0;
    for (std::size_t bucket = 0; bucket < kBuckets.size(); ++bucket) {
      // Turns the separate counts into running totals: buckets holding 3, 2 and 1 print as 3, 5
      // and 6. The bound 0 stands for "+Inf".
      cumulative += route.buckets.at(bucket).load(std::memory_order_relaxed);
      const std::int64_t bound = kBuckets.at(bucket);
      out += "recipientd_request_duration_seconds_bucket{route=\"" + label + "\",le=\"" +
             (bound == 0 ? std::string("+Inf")
                         : prometheus_seconds(static_cast<std::uint64_t>(bound))) +
             "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "recipientd_request_duration_seconds_sum{route=\"" + label + "\"} " +
           prometheus_seconds(route.latency_sum_us.load(std::memory_order_relaxed)) + "\n";
    // Reuses the total of the loop above, so the count agrees with the last bucket even if
    // requests are observed meanwhile.
    out += "recipientd_request_duration_seconds_count{route=\"" + label + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  out += "# HELP recipientd_merges_total Merges saved.\n";
  out += "# TYPE recipientd_merges_total counter\n";
  out +=
      "recipientd_merges_total " + std::to_string(merges_.load(std::memory_order_relaxed)) + "\n";
  out +=
      "# HELP recipientd_merge_conflicts_retried_total Merges done again because another "
      "save of the recipient came first.\n";
  out += "# TYPE recipientd_merge_conflicts_retried_total counter\n";
  out += "recipientd_merge_conflicts_retried_total " +
         std::to_string(conflicts_retried_.load(std::memory_order_relaxed)) + "\n";
  if (server_ != nullptr) {
    out += "# HELP recipientd_open_connections Connections open now.\n";
    out += "# TYPE recipientd_open_connections gauge\n";
    out += "recipientd_open_connections " +
           std::to_string(server_->open_connections.load(std::memory_order_relaxed)) + "\n";
    out += "# HELP recipientd_requests_in_flight Requests read and not yet answered.\n";
    out += "# TYPE recipientd_requests_in_flight gauge\n";
    out += "recipientd_requests_in_flight " +
           std::to_string(server_->in_flight.load(std::memory_order_relaxed)) + "\n";
    out +=
        "# HELP recipientd_refusals_total Connections closed or requests refused by the server, "
        "by reason.\n";
    out += "# TYPE recipientd_refusals_total counter\n";
    for (std::size_t reason = 0; reason < http::kRefusalLabels.size(); ++reason) {
      out += "recipientd_refusals_total{reason=\"" + std::string(http::kRefusalLabels.at(reason)) +
             "\"} " + std::to_string(server_->refusals.at(reason).load(std::memory_order_relaxed)) +
             "\n";
    }
  }
  // main passes 0 for the in-memory store, which has no pool to report.
  if (pool_connections_ != 0) {
    out += "# HELP recipientd_store_pool_connections Connections of the PostgreSQL pool.\n";
    out += "# TYPE recipientd_store_pool_connections gauge\n";
    out += "recipientd_store_pool_connections " + std::to_string(pool_connections_) + "\n";
  }
  if (pool_) {
    // Called once per rendering, so both gauges come from the same reading.
    const PoolGauges gauges = pool_();
    out += "# HELP recipientd_store_pool_leased Connections of the PostgreSQL pool leased now.\n";
    out += "# TYPE recipientd_store_pool_leased gauge\n";
    out += "recipientd_store_pool_leased " + std::to_string(gauges.leased) + "\n";
    out +=
        "# HELP recipientd_store_pool_waiting Store calls waiting for a free PostgreSQL "
        "connection.\n";
    out += "# TYPE recipientd_store_pool_waiting gauge\n";
    out += "recipientd_store_pool_waiting " + std::to_string(gauges.waiting) + "\n";
  }
  if (store_ != nullptr) {
    out += store_->prometheus_text();
  }
  out += "# HELP recipientd_build_info The build that runs, as labels.\n";
  out += "# TYPE recipientd_build_info gauge\n";
  // The value is a constant 1; the information is in the label.
  out += "recipientd_build_info{version=\"" + version_ + "\"} 1\n";
  out += process_metrics();
  return out;
}

}  // namespace recipientd
