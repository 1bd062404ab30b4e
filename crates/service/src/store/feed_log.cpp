/*
 * Keeps the change feed as compact byte buffers in a vector ordered by position, with an index of
 * positions for each login beside it. `prepare` encodes a draft and reserves the room that
 * `append` will use; `append` then numbers the entry, withdraws earlier ones for an erase, and
 * lets the retention drop from the front. `read` decodes entries on demand. Between calls `front_
 * + withdrawn_ + kept_` equals `slots_.size()`, and both compaction and retention decide by these
 * counters.
 */
#include "store/feed_log.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/store/change_feed.hpp"
#include "service/store/history.hpp"
#include "tables/packed_form.hpp"
#include "tables/packed_record.hpp"

namespace service::detail {
namespace {

// The compact form of an entry, in the packed form of tables/packed_form.hpp:
//
//   head      one byte: the kind, and kNamesLogin when the entry names a login
//   saved_at  microseconds since the epoch, an integer
//   version   an integer, for a save only
//   login     a text, when the head says so
//   actor     a text
//   id        a text, for a link or item entry only
//
// The time comes first, so that the retention reads it without decoding
// the rest; the login second, so that dropping an entry finds its index.
constexpr unsigned kNamesLogin = 0x80U;
// The kind shares its byte with `kNamesLogin`, so the enumeration's values have to fit in seven
// bits.
constexpr unsigned kKindBits = 0x7FU;

// Decides whether a version is in the buffer. `pack`, `login_of` and `unpack` all ask it, since a
// reader that disagreed with the writer would take the version's bytes for the next text.
bool is_save(FeedEntryKind kind) noexcept {
  return kind == FeedEntryKind::Merge || kind == FeedEntryKind::Override ||
         kind == FeedEntryKind::Revert;
}

bool has_id(FeedEntryKind kind) noexcept {
  return kind == FeedEntryKind::Link || kind == FeedEntryKind::Item;
}

std::size_t text_size(std::string_view text) noexcept {
  return packed::varint_size(text.size()) + text.size();
}

// Works in two passes: the first adds up the exact size, the second writes the fields. Both must
// test the same conditions, because the buffer starts uninitialized and has no spare room.
PackedRecord pack(const FeedDraft& draft) {
  const std::int64_t micros = draft.saved_at.time_since_epoch().count();
  std::size_t size = 1 + packed::varint_size(packed::zigzag(micros)) + text_size(draft.actor);
  if (is_save(draft.kind)) {
    size += packed::varint_size(packed::zigzag(draft.version.value_or(0)));
  }
  if (draft.login) {
    size += text_size(*draft.login);
  }
  if (has_id(draft.kind)) {
    size += text_size(draft.id);
  }
  // NOLINTNEXTLINE(*-avoid-c-arrays): the buffer's type, as every packed form's
  PackedRecord buffer = std::make_unique_for_overwrite<std::byte[]>(size);
  packed::Writer out{.out = std::span(buffer.get(), size)};
  out.put(
      static_cast<std::byte>(static_cast<unsigned>(draft.kind) | (draft.login ? kNamesLogin : 0U)));
  out.varint(packed::zigzag(micros));
  if (is_save(draft.kind)) {
    // A save drafted without a version is stored as 0, and so reads back with version 0 rather
    // than with none.
    out.varint(packed::zigzag(draft.version.value_or(0)));
  }
  if (draft.login) {
    out.varint(draft.login->size());
    out.bytes(*draft.login);
  }
  out.varint(draft.actor.size());
  out.bytes(draft.actor);
  if (has_id(draft.kind)) {
    out.varint(draft.id.size());
    out.bytes(draft.id);
  }
  return buffer;
}

// The fields of an entry, read in place up to the actor.
struct EntryHead {
  FeedEntryKind kind = FeedEntryKind::Merge;
  bool names_login = false;
  SaveTime saved_at{};
  packed::Reader rest{nullptr};  // at the version, for a save, else at the login
};

// Decodes the kind, the login flag and the time, and hands back the reader where it stopped, so
// that callers go on from there without parsing the head again.
EntryHead read_head(const std::byte* entry) noexcept {
  const auto head = std::to_integer<unsigned>(*entry);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): within the form
  packed::Reader reader{entry + 1};
  const SaveTime saved_at{std::chrono::microseconds{packed::unzigzag(reader.varint())}};
  return EntryHead{.kind = static_cast<FeedEntryKind>(head & kKindBits),
                   .names_login = (head & kNamesLogin) != 0U,
                   .saved_at = saved_at,
                   .rest = reader};
}

// The login an entry names, read in place; absent when it names none.
std::optional<std::string_view> login_of(const std::byte* entry) noexcept {
  EntryHead head = read_head(entry);
  if (!head.names_login) {
    return std::nullopt;
  }
  // A save has its version ahead of the login, so it must be stepped over first.
  if (is_save(head.kind)) {
    (void)head.rest.varint();
  }
  return head.rest.text();
}

// The reader only moves forward, so the fields have to be taken in the order in which `pack` wrote
// them.
FeedEntry unpack(FeedPosition position, const std::byte* entry) {
  EntryHead head = read_head(entry);
  FeedEntry read{.position = position, .kind = head.kind, .saved_at = head.saved_at};
  if (is_save(head.kind)) {
    read.version = packed::unzigzag(head.rest.varint());
  }
  if (head.names_login) {
    read.login = head.rest.text();
  }
  read.actor = head.rest.text();
  if (head.kind == FeedEntryKind::Link) {
    read.link_id.emplace(head.rest.text());
  } else if (head.kind == FeedEntryKind::Item) {
    read.item_id.emplace(head.rest.text());
  }
  return read;
}

// Slots or positions gone before compaction pays: at least this many, and
// at least as many as are kept.
constexpr std::size_t kCompactionFloor = 64;

}  // namespace

// Clearing `other.log_` leaves one owner of the cleanup; otherwise both destructors could erase
// the same index entry.
FeedLog::Prepared::Prepared(Prepared&& other) noexcept
    : log_(std::exchange(other.log_, nullptr)),
      packed_(std::move(other.packed_)),
      erases_(other.erases_),
      listed_(other.listed_),
      indexed_(other.indexed_),
      new_login_(other.new_login_),
      fresh_(std::move(other.fresh_)) {}

FeedLog::Prepared::~Prepared() {
  // Only a login that `prepare` added is removed, and only while its list is still empty. This
  // also runs when `prepare` itself throws after adding it.
  if (log_ != nullptr && new_login_ && listed_->second.positions.empty()) {
    log_->by_login_.erase(listed_);
  }
}

FeedLog::Prepared FeedLog::prepare(const FeedDraft& draft) {
  // Encoding comes first: if its allocation fails, the log has not been touched.
  Prepared prepared(*this, pack(draft));
  prepared.erases_ = draft.kind == FeedEntryKind::Erase;
  if (slots_.size() == slots_.capacity()) {
    // A full vector is compacted when at least half of its slots are gone, and grown otherwise.
    // With 16 slots, `front_` 5 and `withdrawn_` 3, 8 * 2 reaches 16 and it compacts. The test for
    // more than 0 makes an empty vector grow, as compacting it would gain no room.
    if ((front_ + withdrawn_) * 2 >= slots_.size() && front_ + withdrawn_ > 0) {
      compact();
    } else {
      slots_.reserve(std::max<std::size_t>(16, slots_.capacity() * 2));
    }
  }
  if (draft.login) {
    auto listed = by_login_.find(*draft.login);
    if (listed == by_login_.end()) {
      listed = by_login_.try_emplace(std::string(*draft.login)).first;
      prepared.new_login_ = true;
    }
    prepared.listed_ = listed;
    prepared.indexed_ = true;
    if (prepared.erases_) {
      // The erase entry will be alone in its login's list, so room for one position is enough.
      prepared.fresh_.reserve(1);
    } else {
      Positions& list = listed->second;
      if (list.positions.size() == list.positions.capacity()) {
        // Dropped positions at the front are reused as room before any allocation. With none
        // there, the capacity doubles from a minimum of 4.
        if (list.first > 0) {
          list.positions.erase(list.positions.begin(),
                               list.positions.begin() + static_cast<std::ptrdiff_t>(list.first));
          list.first = 0;
        } else {
          list.positions.reserve(std::max<std::size_t>(4, list.positions.capacity() * 2));
        }
      }
    }
  }
  return prepared;
}

// The `push_back` calls use capacity reserved by `prepare`; an allocation failing here would end
// the program, as the method is `noexcept`.
void FeedLog::append(Prepared entry) noexcept {
  const FeedPosition position = ++newest_;
  if (entry.indexed_) {
    Positions& list = entry.listed_->second;
    if (entry.erases_) {
      withdraw(list);
      // Swaps in the list that `prepare` reserved, so that the erase entry's own position is the
      // only one left for the login.
      list.positions.swap(entry.fresh_);
      list.first = 0;
    }
    list.positions.push_back(position);
  }
  // Read before the buffer is moved into its slot, after which `entry.packed_` is null.
  const SaveTime saved_at = read_head(entry.packed_.get()).saved_at;
  slots_.push_back(Slot{.position = position, .packed = std::move(entry.packed_)});
  ++kept_;
  entry.log_ = nullptr;
  drop_expired(saved_at);
  const std::size_t gone = front_ + withdrawn_;
  // With 70 slots gone and 50 kept this compacts; with 70 gone and 200 kept it waits, so moving
  // the kept slots is paid for by those freed.
  if (gone >= kCompactionFloor && gone >= kept_) {
    compact();
  }
}

std::expected<FeedPage, StoreError> FeedLog::read(std::optional<FeedPosition> after,
                                                  std::size_t limit) const {
  if (after && *after > newest_) {
    return std::unexpected(StoreError::position_ahead(*after, newest_));
  }
  // A position equal to `dropped_through_` is still good, since everything after it is available.
  if (after && *after < dropped_through_) {
    return std::unexpected(StoreError::position_expired(*after, dropped_through_));
  }
  const FeedPosition from = after.value_or(dropped_through_);
  FeedPage page{.entries = {}, .next = from};
  const std::size_t wanted = std::min(limit, feed_page_limit);
  if (wanted == 0) {
    return page;
  }
  const auto kept = std::span(slots_).subspan(front_);
  // Withdrawn slots keep their position, so the order holds for the binary search. The loop skips
  // them without counting them towards the limit: after 5, with 6 withdrawn and a limit of 1, the
  // page holds 7 and `next` is 7.
  auto slot = std::ranges::upper_bound(kept, from, {}, &Slot::position);
  page.entries.reserve(std::min(wanted, kept_));
  for (; slot != kept.end() && page.entries.size() < wanted; ++slot) {
    if (slot->packed) {
      page.entries.push_back(unpack(slot->position, slot->packed.get()));
    }
  }
  if (!page.entries.empty()) {
    page.next = page.entries.back().position;
  }
  return page;
}

// The search runs from `front_` on, so `front_` is added back to give an index into `slots_`.
std::size_t FeedLog::slot_of(FeedPosition position) const noexcept {
  const auto kept = std::span(slots_).subspan(front_);
  return front_ + static_cast<std::size_t>(
                      std::ranges::lower_bound(kept, position, {}, &Slot::position) - kept.begin());
}

// Empties the slots but leaves them in place, so the other slots keep their indexes during the
// loop. Every listed position is still kept, because `drop_expired` unindexes each entry it drops.
void FeedLog::withdraw(Positions& positions) noexcept {
  for (const FeedPosition position : std::span(positions.positions).subspan(positions.first)) {
    slots_[slot_of(position)].packed.reset();
    --kept_;
    ++withdrawn_;
  }
  positions.positions.clear();
  positions.first = 0;
}

// When both bounds are set, an entry goes only once it is beyond both: meeting either one stops
// the loop. With a count of 3 and no age, a fourth entry drops the oldest.
void FeedLog::drop_expired(SaveTime now) noexcept {
  const bool by_count = retention_.entries != 0;
  // A bound longer than the clock has run drops nothing, and is never
  // subtracted from it.
  const bool by_age = retention_.age.count() > 0;
  if ((!by_count && !by_age) || (by_age && std::chrono::floor<std::chrono::seconds>(
                                               now.time_since_epoch()) <= retention_.age)) {
    return;
  }
  while (front_ < slots_.size()) {
    Slot& slot = slots_[front_];
    if (!slot.packed) {
      ++front_;
      // The slot is now counted by `front_`, and `withdrawn_` covers only slots from there on.
      --withdrawn_;
      continue;
    }
    if (by_count && kept_ <= retention_.entries) {
      return;
    }
    if (by_age && read_head(slot.packed.get()).saved_at >= now - retention_.age) {
      return;
    }
    dropped_through_ = slot.position;
    // Must precede the reset, because the login is read from the buffer itself.
    unindex_oldest(slot.packed.get());
    slot.packed.reset();
    ++front_;
    --kept_;
  }
}

void FeedLog::unindex_oldest(const std::byte* packed) noexcept {
  const std::optional<std::string_view> login = login_of(packed);
  if (!login) {
    return;
  }
  const auto listed = by_login_.find(*login);
  if (listed == by_login_.end()) {
    return;
  }
  Positions& list = listed->second;
  // Entries are dropped in position order, so the one going is the first still listed for its
  // login, and advancing `first` is enough.
  ++list.first;
  if (list.first == list.positions.size()) {
    by_login_.erase(listed);
  } else if (list.first >= kCompactionFloor && list.first * 2 >= list.positions.size()) {
    list.positions.erase(list.positions.begin(),
                         list.positions.begin() + static_cast<std::ptrdiff_t>(list.first));
    list.first = 0;
  }
}

// Keeps the order and the capacity of `slots_`, so it needs no allocation. The index stays valid
// because it holds positions, not slot indexes.
void FeedLog::compact() noexcept {
  std::erase_if(slots_, [](const Slot& slot) { return !slot.packed; });
  front_ = 0;
  withdrawn_ = 0;
}

}  // namespace service::detail
