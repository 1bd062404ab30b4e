#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/store/change_feed.hpp"
#include "service/store/history.hpp"
#include "service/store/store_error.hpp"
#include "tables/packed_record.hpp"
#include "tables/text_hash.hpp"

namespace service::detail {

// What one write tells the feed: the fields of its entry but the position.
// The views need to live only until `FeedLog::prepare` returns.
struct FeedDraft {
  FeedEntryKind kind = FeedEntryKind::Merge;
  // The recipient the entry names; absent for a link or item entry whose
  // recipient the store does not know.
  std::optional<std::string_view> login{};
  std::optional<std::int64_t> version{};  // a save's version; absent for every other kind
  std::string_view actor{};
  SaveTime saved_at{};
  std::string_view id{};  // the link's or item's id, for a link or item entry
};

// The change feed of the in-memory store: every entry in position order, each
// one compact buffer beside its position, and, for each login, the positions
// of the entries that name it, so that an erasure withdraws them without a
// scan of the feed.
//
// A write appends in two steps, so that the feed changes in the same step as
// the store, or not at all: `prepare` does everything that may throw (the
// entry's buffer, room for it), before the store's own write; `append`, after
// it, cannot fail. A prepared entry that is dropped unappended leaves the log
// as it was.
//
// Withdrawn entries leave a free slot behind until enough have gathered to
// be worth a compaction; entries dropped by the retention go from the front.
// A read finds its start by position in O(log n).
//
// Not thread safe for writers; const members only read.
class FeedLog {
 public:
  class Prepared;

  explicit FeedLog(FeedRetention retention) noexcept : retention_(retention) {}

  // The entry of `draft`, ready to append. Throws std::bad_alloc, leaving
  // the log as it was, when there is no memory for it.
  [[nodiscard]] Prepared prepare(const FeedDraft& draft);

  // Appends `entry` at the next position (an erase entry first withdraws
  // every earlier entry naming its login), then drops what the retention lets
  // go of, measuring ages from the entry's time. `entry` must come from this
  // log's `prepare`, with no other write of the log between.
  void append(Prepared entry) noexcept;

  // See `RecipientStore::read_changes`.
  [[nodiscard]] std::expected<FeedPage, StoreError> read(std::optional<FeedPosition> after,
                                                         std::size_t limit) const;

  // The newest position handed out; 0 before the first entry. It is always
  // the newest entry kept, as the newest entry is never dropped and an erase
  // entry follows every withdrawal.
  [[nodiscard]] FeedPosition head() const noexcept { return newest_; }

 private:
  struct Slot {
    FeedPosition position = 0;
    PackedRecord packed{};  // null once withdrawn or dropped
  };
  // The positions of the kept entries naming one login, oldest first, from
  // `first`.
  struct Positions {
    std::vector<FeedPosition> positions;
    std::size_t first = 0;
  };
  using Index = std::unordered_map<std::string, Positions, TextHash, std::equal_to<>>;

  // The index of the slot holding `position`, which is kept.
  [[nodiscard]] std::size_t slot_of(FeedPosition position) const noexcept;
  void withdraw(Positions& positions) noexcept;
  void drop_expired(SaveTime now) noexcept;
  // Forgets the front entry of the login `packed` names, if it names one.
  void unindex_oldest(const std::byte* packed) noexcept;
  void compact() noexcept;

  FeedRetention retention_;
  // Every slot from `front_` on, in position order; those before are gone.
  std::vector<Slot> slots_;
  std::size_t front_ = 0;
  std::size_t withdrawn_ = 0;  // slots from `front_` on that were withdrawn
  std::size_t kept_ = 0;       // slots from `front_` on that hold an entry
  Index by_login_;
  FeedPosition newest_ = 0;
  // The newest position the retention dropped: a read after an older one
  // has missed entries. Withdrawals never move it.
  FeedPosition dropped_through_ = 0;
};

// An entry made by `FeedLog::prepare`, waiting for its write.
class FeedLog::Prepared {
 public:
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  Prepared(Prepared&& other) noexcept;
  Prepared& operator=(Prepared&&) = delete;
  // Unappended, forgets the room it made in the index for a new login.
  ~Prepared();

 private:
  friend class FeedLog;
  Prepared(FeedLog& log, PackedRecord packed) noexcept : log_(&log), packed_(std::move(packed)) {}

  FeedLog* log_;  // null once appended or moved from
  PackedRecord packed_;
  bool erases_ = false;
  // The login's index entry, when the entry names one, and whether
  // `prepare` made it.
  Index::iterator listed_{};
  bool indexed_ = false;
  bool new_login_ = false;
  // For an erase entry: the login's new list, room for the entry made.
  std::vector<FeedPosition> fresh_{};
};

}  // namespace service::detail
