#pragma once

#include <atomic>
#include <cstdint>

namespace recipientd {

/// Told that the change feed may have moved.
class FeedListener {
 public:
  FeedListener() = default;
  FeedListener(const FeedListener&) = delete;
  FeedListener& operator=(const FeedListener&) = delete;
  FeedListener(FeedListener&&) = delete;
  FeedListener& operator=(FeedListener&&) = delete;
  virtual ~FeedListener() = default;

  /// A write through this process returned: the feed may hold a new entry.
  /// Called on the writer's thread; must not wait.
  virtual void feed_moved() noexcept = 0;
};

/// Rung after every write through this process that may have appended to the
/// change feed; counts its rings so that a reader can tell whether one came
/// between two moments. Thread-safe; a ring costs one atomic increment and,
/// with a listener attached, its call.
class FeedBell {
 public:
  /// Counts a ring and tells the listener, if one is attached.
  void ring() noexcept {
    rings_.fetch_add(1);
    if (FeedListener* listener = listener_.load(); listener != nullptr) {
      listener->feed_moved();
    }
  }

  /// The rings so far: a reader that takes it before a read of the feed and
  /// finds it unchanged later knows that no write of this process returned
  /// in between.
  [[nodiscard]] std::uint64_t rings() const noexcept { return rings_.load(); }

  /// Attaches `listener` (null: none). The listener must stay alive until it
  /// is detached, and no ring may run while it is.
  void attach(FeedListener* listener) noexcept { listener_.store(listener); }

 private:
  std::atomic<std::uint64_t> rings_{0};
  std::atomic<FeedListener*> listener_{nullptr};
};

}  // namespace recipientd
