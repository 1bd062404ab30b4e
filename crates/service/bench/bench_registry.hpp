#pragma once

#include <cstddef>

namespace service::bench {

// Links and items of other recipients in the stores a load is measured in.
inline constexpr std::size_t kStoreSizes[] = {0, 1'000, 100'000, 1'000'000};

// Recipients in the stores that saves and loads are compared in.
inline constexpr std::size_t kRecipients = 100'000;

// Each adds its benchmarks, in the order they should run.
void register_load_benchmarks();
void register_write_benchmarks();
void register_versioned_benchmarks();
void register_link_item_benchmarks();
void register_history_benchmarks();
void register_feed_benchmarks();

}  // namespace service::bench
