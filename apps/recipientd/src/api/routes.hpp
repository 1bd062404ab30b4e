#pragma once

#include <cstddef>

#include "http/message.hpp"
#include "observe/metrics.hpp"
#include "store/recipient_store.hpp"

namespace recipientd {

/// The routes of `kRoutes` over a store: decode the request, call the
/// library and the store, encode the answer. Safe to call from many threads.
class Routes {
 public:
  /// How often a merge is done again when another save of the same recipient
  /// came first, before it answers 409.
  static constexpr std::size_t kMergeAttempts = 16;

  Routes(RecipientStore& store, Metrics& metrics) noexcept : store_(&store), metrics_(&metrics) {}

  /// The answer to `request`; never throws for any request.
  [[nodiscard]] http::Response handle(const http::Request& request);

 private:
  RecipientStore* store_;
  Metrics* metrics_;
};

}  // namespace recipientd
