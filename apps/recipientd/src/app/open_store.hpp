#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <service/store/change_feed.hpp>
#include <service/store/recipient_store.hpp>

#include "observe/store_metrics.hpp"

namespace recipientd {

/// How the store the command line names is reached.
struct StoreSettings {
  /// "memory", or a PostgreSQL connection URI or libpq connection string.
  std::string_view name = "memory";
  std::size_t connections = 1;  ///< PostgreSQL: connections of the pool
  /// PostgreSQL: the longest a call waits for a free connection before it
  /// gives `Unavailable`.
  std::chrono::milliseconds lease_timeout{1000};
  /// Memory: the versions kept per recipient, the current one included; 0: all.
  std::size_t history_limit = 0;
  /// How much of the change feed the store keeps at least.
  service::FeedRetention feed_retention{};
  /// PostgreSQL: also open `reads`, a pool of as many connections that
  /// prefers standbys and only reads.
  bool read_from_standby = false;
};

/// An open store and what the log says of it.
struct OpenStore {
  std::unique_ptr<service::RecipientStore> store;  ///< never null
  bool in_memory = true;                           ///< records live only as long as the process
  std::string description;                         ///< e.g. "PostgreSQL, 4 connections"
  /// PostgreSQL: reads the pool's leased and waiting counts (thread-safe;
  /// valid as long as `store`); empty in memory.
  std::function<PoolGauges()> pool_gauges;
  /// With `read_from_standby`: the store on standbys that snapshot GETs read
  /// first; null otherwise.
  std::unique_ptr<service::RecipientStore> reads;
};

/// Opens the store `settings` names. A message (which never repeats the
/// connection string) when it cannot be opened.
[[nodiscard]] std::expected<OpenStore, std::string> open_store(const StoreSettings& settings);

}  // namespace recipientd
