#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/history.hpp"

namespace service {

/// A place in a store's change feed. Entries come in strictly increasing
/// position; 0 lies before every entry. Positions mean something only to the
/// store that handed them out: see `FeedIdentity`.
using FeedPosition = std::uint64_t;

/// Which feed a store's positions belong to. A store keeps its identity for
/// as long as it keeps its feed (an in-memory store: its own life; the
/// PostgreSQL store: the database's), and a store that starts a feed anew
/// draws a new one at random, so that a position kept with another identity
/// is known to be one of another feed, whatever its number.
using FeedIdentity = std::uint64_t;

/// What kind of accepted write an entry of the change feed records.
enum class FeedEntryKind : std::uint8_t {
  Merge,     ///< a save of kind `ChangeKind::Merge`
  Override,  ///< a save of kind `ChangeKind::Override`
  Revert,    ///< a save of kind `ChangeKind::Revert`
  Erase,     ///< an erasure of a recipient
  Link,      ///< a link kept or removed
  Item,      ///< an item kept or removed
};

/// The name of `kind` as clients see it: `merge`, `override`, `revert`,
/// `erase`, `link` or `item`. The text is static.
[[nodiscard]] std::string_view feed_entry_kind_name(FeedEntryKind kind) noexcept;

/// The kind named `name` (exactly one of the names of `feed_entry_kind_name`);
/// absent for any other text.
[[nodiscard]] std::optional<FeedEntryKind> parse_feed_entry_kind(std::string_view name) noexcept;

/// The feed entry kind of a save of `kind`.
[[nodiscard]] FeedEntryKind feed_entry_kind(ChangeKind kind) noexcept;

/// One accepted write, as the change feed records it.
struct FeedEntry {
  FeedPosition position = 0;                  ///< its place in the feed, above 0
  FeedEntryKind kind = FeedEntryKind::Merge;  ///< what was written
  /// The recipient written; for a link or item entry, the recipient of the
  /// link where the store knew it at the write, else empty.
  std::string login{};
  /// The version a save made; absent for erase, link and item entries.
  std::optional<std::int64_t> version{};
  std::string actor{};  ///< who wrote; empty for anonymous
  SaveTime saved_at{};  ///< when the store accepted the write
  /// The link written, for a link entry; absent for every other kind.
  std::optional<std::string> link_id{};
  /// The item written, for an item entry; absent for every other kind.
  std::optional<std::string> item_id{};

  /// Equal when every field is equal.
  friend bool operator==(const FeedEntry&, const FeedEntry&) = default;
};

/// One page of the feed: entries in feed order, and where to read on from.
struct FeedPage {
  std::vector<FeedEntry> entries{};  ///< in strictly increasing position
  /// The position to pass as `after` for the next page: the last entry's
  /// position, or the `after` that was read when the page is empty (for a
  /// read without `after`, one that reads on from the oldest entry kept).
  FeedPosition next = 0;

  /// Equal when every field is equal.
  friend bool operator==(const FeedPage&, const FeedPage&) = default;
};

/// How much of the feed a store keeps at least. An entry may be dropped only
/// once it lies outside every bound that is set; with no bound set, every
/// entry is kept (until its recipient is erased).
struct FeedRetention {
  std::size_t entries = 0;      ///< keep at least the newest `entries`; 0: no bound by count
  std::chrono::seconds age{0};  ///< keep at least every entry younger than this; 0: no bound by age

  /// Equal when every field is equal.
  friend bool operator==(const FeedRetention&, const FeedRetention&) = default;
};

/// The most entries one read of the feed returns; a larger limit reads as it.
inline constexpr std::size_t feed_page_limit = 1000;

}  // namespace service
