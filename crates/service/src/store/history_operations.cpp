/*
 * Reverts a recipient to an earlier version, lists its versions page by page, and fetches one
 * version or the newest provenance. The functions keep no state of their own: each one works
 * through the RecipientStore it is given and passes the store's errors on unchanged. A listing
 * hands out a token that the next call parses back into the version to continue below. A revert
 * writes forward, saving old content as a new version under the usual version check.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "service/api/recipients.hpp"
#include "service/api/service_error.hpp"
#include "service/db/store_records.hpp"
#include "service/store/history.hpp"
#include "service/store/recipient_store.hpp"
#include "service/store/store_operations.hpp"
#include "store/load_stored.hpp"

namespace service {

namespace {

// A page token names the version below which the next page starts: the
// letter `p` and the number in lowercase hexadecimal, without leading zeros.
// Versions are dense, so the number alone keeps a listing's place.
constexpr char token_mark = 'p';

// Sixteen hexadecimal digits hold any 64-bit value, so to_chars cannot run out of room. It writes
// no terminator, hence the append up to written.ptr. Version 26 becomes "p1a".
std::string page_token(std::int64_t below_version) {
  std::string token(1, token_mark);
  std::array<char, 16> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(),
                                     static_cast<std::uint64_t>(below_version), 16);
  token.append(digits.data(), written.ptr);
  return token;
}

// Accepts just the spelling page_token produces, so each version has one token: "pff" is 255,
// while "p0ff", "pFF" and "p" are refused. The length limit of 17 is the mark and sixteen digits.
std::optional<std::int64_t> parse_page_token(std::string_view token) {
  if (token.size() < 2 || token.size() > 17 || token.front() != token_mark || token[1] == '0') {
    return std::nullopt;
  }
  const std::string_view digits = token.substr(1);
  // from_chars would also take uppercase digits, so the alphabet is checked first.
  if (!std::ranges::all_of(
          digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // Sixteen digits can exceed the signed range: "p8000000000000000" is one past the largest
  // version and is refused before the cast.
  if (read.ec != std::errc{} || read.ptr != digits.data() + digits.size() ||
      value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

StoreError version_not_found(std::string_view recipient_key, std::int64_t version) {
  std::string message = "version ";
  message.append(std::to_string(version))
      .append(" of recipient ")
      .append(recipient_key)
      .append(" not found");
  return {StoreError::Code::NotFound, std::move(message)};
}

std::expected<SavedMerge, StoreError> revert_recipient(RecipientStore& store,
                                                       std::string_view recipient_key,
                                                       std::int64_t to_version,
                                                       std::int64_t expected_version,
                                                       const WriteContext& context) {
  auto found = detail::load_stored(store, recipient_key);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  // Refuses a stale caller before the old version is loaded.
  if (found->record.version != expected_version) {
    return std::unexpected(StoreError::version_conflict(
        recipient_key,
        {.expected_version = expected_version, .current_version = found->record.version}));
  }
  auto target = store.load_version(recipient_key, to_version);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  std::optional<RecipientVersion>& kept = *target;
  if (!kept.has_value()) {
    return std::unexpected(version_not_found(recipient_key, to_version));
  }
  RecipientVersion& version = *kept;
  // No merge ran, so there are no provider views to keep as inputs. The actor is whoever asked for
  // the revert, not the one who saved the old version.
  VersionChange change{
      .kind = ChangeKind::Revert, .actor = context.actor, .sources = {}, .inputs = std::nullopt};
  for (std::size_t index = 0; index < record_field_count; ++index) {
    // Each field keeps the source it had in the old version, since its value comes from there
    // again.
    change.sources.at(index) = version.provenance.fields.at(index).source;
  }
  // The store checks the version again: a save that came between the load
  // and this one is refused there.
  auto saved = store.save_version(version.record, expected_version, version.conflict_notes,
                                  std::move(change));
  if (!saved) {
    return std::unexpected(std::move(saved.error()));
  }
  // Everything beside the record stays as loaded at the start; only the record goes back.
  StoredRecipient around = std::move(*found);
  around.record = std::move(version.record);
  // The restored record still carries its old number, so it takes the one the save returned.
  around.record.version = *saved;
  return SavedMerge{.version = *saved,
                    .snapshot = build_recipient_snapshot(std::move(around)),
                    .conflict_notes = std::move(version.conflict_notes),
                    .conflicts_retried = 0};
}

std::expected<VersionPage, StoreError> list_recipient_versions(
    RecipientStore& store, std::string_view recipient_key, std::size_t page_size,
    std::optional<std::string_view> page_token_text) {
  // Without a token the bound lies above any real version, so the listing starts at the newest.
  std::int64_t below = std::numeric_limits<std::int64_t>::max();
  if (page_token_text) {
    const auto parsed = parse_page_token(*page_token_text);
    if (!parsed) {
      return std::unexpected(StoreError(StoreError::Code::InvalidArgument,
                                        "not a page token that a listing of versions gave out"));
    }
    below = *parsed;
  }
  // A page size of 0 becomes 1, and one over the maximum is cut to it rather than refused.
  const std::size_t size = std::clamp<std::size_t>(page_size, 1, max_version_page_size);
  // One more than the page holds tells whether another page follows.
  auto listed = store.list_versions(recipient_key, below, size + 1);
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  VersionPage page{.versions = std::move(*listed), .next_page_token = std::nullopt};
  // With a size of 2 and versions 9, 8 and 7 returned, 7 is dropped and the token is "p8". The
  // next page asks for versions below 8 and so starts at 7.
  if (page.versions.size() > size) {
    page.versions.resize(size);
    page.next_page_token = page_token(page.versions.back().version);
  }
  return page;
}

// Looks up to three times to choose the right error: the version asked for, then the newest kept
// version, then the stored recipient. The extra loads happen only when the first finds nothing.
std::expected<RecipientVersion, StoreError> get_recipient_version(RecipientStore& store,
                                                                  std::string_view recipient_key,
                                                                  std::int64_t version) {
  auto loaded = store.load_version(recipient_key, version);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  if (std::optional<RecipientVersion>& kept = *loaded; kept.has_value()) {
    return std::move(*kept);
  }
  // Tell a recipient that is not stored from a version that is not kept.
  auto current = store.load_version(recipient_key, std::nullopt);
  if (!current) {
    return std::unexpected(std::move(current.error()));
  }
  // A recipient can be stored with no kept versions, so an empty history does not prove it absent.
  // If the load succeeds, the answer is still that the version was not found.
  if (!current->has_value()) {
    if (auto stored = detail::load_stored(store, recipient_key); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  }
  return std::unexpected(version_not_found(recipient_key, version));
}

// Nothing is computed here: the newest version was saved with the origin of every field, including
// those carried over from earlier versions.
std::expected<RecordProvenance, StoreError> get_recipient_provenance(
    RecipientStore& store, std::string_view recipient_key) {
  auto loaded = store.load_version(recipient_key, std::nullopt);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  std::optional<RecipientVersion>& current = *loaded;
  if (!current.has_value()) {
    return std::unexpected(recipient_not_found(recipient_key));
  }
  return std::move(current->provenance);
}

}  // namespace service
