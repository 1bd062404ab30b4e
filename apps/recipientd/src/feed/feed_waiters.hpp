#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <service/store/change_feed.hpp>
#include <service/store/recipient_store.hpp>

#include "feed/feed_bell.hpp"
#include "work/worker_pool.hpp"

namespace recipientd {

/// How a parked reader of the change feed is woken.
enum class Wake : unsigned char {
  Moved,     ///< the feed was read again for it: `Woken::page` holds the read
  Ended,     ///< its wait is over, or the server drains: answer with what it has
  NoWorker,  ///< the feed moved, but no store worker started its read in time
};

/// A page of the feed read once for every reader woken at one position, and
/// the body of the answer made of it, made once for all of them.
class SharedFeedPage {
 public:
  using Page = std::expected<service::FeedPage, service::StoreError>;

  /// Holds `page`.
  explicit SharedFeedPage(Page page) noexcept : page_(std::move(page)) {}

  /// The page read, or why it could not be.
  [[nodiscard]] const Page& page() const noexcept { return page_; }

  /// `make(*page())`, made by the first caller only; thread-safe. Only for a
  /// page that was read.
  template <typename Make>
  [[nodiscard]] const std::string& body(Make&& make) const {
    std::call_once(made_, [&] { body_ = std::forward<Make>(make)(*page_); });
    return body_;
  }

 private:
  Page page_;
  mutable std::once_flag made_;
  mutable std::string body_;
};

/// The page that woken readers share.
using SharedPage = std::shared_ptr<const SharedFeedPage>;

/// What a woken reader is given.
struct Woken {
  Wake wake = Wake::Ended;
  /// With `Wake::Moved`: the page read after its position (with its limit);
  /// null otherwise.
  SharedPage page;
  /// With `Wake::Moved`: `rings()` taken before that read, to park with
  /// again when the page is empty.
  std::uint64_t rings = 0;
};

/// The readers of the change feed that wait for it to move: each one parked
/// under the position it has read up to, with a timer for the end of its
/// wait. A parked reader holds no thread: the registry, its timers and its
/// poller share two threads of their own, whatever the number parked.
///
/// A reader is woken (`Wake::Moved`) when a write through this process rings
/// the bell, and, where other processes write to the same store, when the
/// poller finds the feed's head beyond its position: while any reader is
/// parked, the poller asks the store for `feed_head` every poll interval.
/// The readers woken together at one position and limit share one read of
/// the feed: however many wait there, an advance of the feed's head costs
/// the store one read per position waited at. The read runs on a store
/// worker when the store's calls wait (readers woken at its position before
/// it starts join it), on the registry's thread otherwise, and its readers
/// are resumed there, one after the other. A reader whose
/// wait ends, or every reader once the server drains, is resumed with
/// `Wake::Ended` on the registry's thread.
class FeedWaiters final : public FeedListener {
 public:
  /// What a parked reader does when woken; called exactly once.
  using Resume = std::move_only_function<void(Woken) noexcept>;
  using Clock = std::chrono::steady_clock;  ///< the clock of the deadlines

  /// Where readers are resumed and how the feed is watched.
  struct Options {
    /// Read the feed for moved readers on `workers` (a store whose calls
    /// wait), or on the registry's thread (a store in memory).
    bool resume_on_workers = false;
    /// How often the poller asks for the feed's head while a reader is
    /// parked; 0: no poller (no other process writes to the store).
    std::chrono::milliseconds poll_interval{0};
  };

  /// Listens to `bell`; `store`, `workers` and `bell` must outlive it.
  FeedWaiters(service::RecipientStore& store, WorkerPool& workers, FeedBell& bell, Options options);
  FeedWaiters(const FeedWaiters&) = delete;
  FeedWaiters& operator=(const FeedWaiters&) = delete;
  FeedWaiters(FeedWaiters&&) = delete;
  FeedWaiters& operator=(FeedWaiters&&) = delete;
  /// Resumes every reader still parked with `Wake::Ended`, then stops its
  /// threads.
  ~FeedWaiters() override;

  /// Parks a reader of pages of up to `limit` entries that found nothing
  /// after `after` until the feed moves past it or `deadline` passes, then
  /// reads the feed for it (shared with the readers woken at the same
  /// position and limit). `rings_seen` is `rings()` taken before its read: a
  /// write of this process that returned since wakes it at once; absent, it
  /// has not read yet and is read for at once, with the readers that arrive
  /// with it. While the server drains, `resume` is called at once with
  /// `Wake::Ended` (having read nothing yet: with `Wake::Moved` after a read
  /// of its own), on the caller's thread.
  void park(service::FeedPosition after, std::size_t limit, Clock::time_point deadline,
            std::optional<std::uint64_t> rings_seen, Resume resume);

  /// The server drains: every parked reader is resumed with `Wake::Ended`
  /// now, and every later one as it parks. Safe from any thread.
  void drain() noexcept;

  /// The bell's rings so far (see `FeedBell::rings`).
  [[nodiscard]] std::uint64_t rings() const noexcept;

  /// Readers parked now.
  [[nodiscard]] std::size_t parked() const noexcept;

  /// The longest a woken reader waits for a store worker.
  [[nodiscard]] std::chrono::milliseconds queue_timeout() const noexcept;

  /// Wakes every parked reader (a write of this process returned).
  void feed_moved() noexcept override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace recipientd
