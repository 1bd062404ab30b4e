#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/records/conflict_note.hpp"
#include "service/records/fields.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merged_recipient.hpp"
#include "service/sync/provenance.hpp"

namespace service {

/// What kind of write made a version of a recipient.
enum class ChangeKind : std::uint8_t {
  Merge,     ///< a merge of the providers' views over the stored record
  Override,  ///< a change of the manual overrides
  Revert,    ///< a copy of an earlier version saved as a new one
};

/// The name of `kind` as clients see it: `merge`, `override` or `revert`.
/// The text is static.
[[nodiscard]] std::string_view change_kind_name(ChangeKind kind) noexcept;

/// The kind named `name` (exactly one of the names of `change_kind_name`);
/// absent for any other text.
[[nodiscard]] std::optional<ChangeKind> parse_change_kind(std::string_view name) noexcept;

/// The moment a version was saved: UTC, to the microsecond.
using SaveTime = std::chrono::sys_time<std::chrono::microseconds>;

/// Who makes a write. An empty actor is an anonymous writer.
struct WriteContext {
  std::string actor{};  ///< the writer's name, recorded with the version it makes
};

/// The providers' views one merge merged, kept with the version it made.
/// Move-only, as the views are.
struct MergedViews {
  GithubIdentity github{};             ///< the GitHub identity merged
  ShopifyCustomer shopify_customer{};  ///< the Shopify customer merged
  ShopifyShipment shopify_shipment{};  ///< the Shopify shipment merged
};

/// The number of fields of a merged record, and of a record's provenance.
inline constexpr std::size_t record_field_count = field_count<MergedRecipient>;

/// The name of field `index` of `MergedRecipient` in the order of its
/// `RecordFields`, a static text; `index` is below `record_field_count`.
[[nodiscard]] std::string_view record_field_name(std::size_t index);

/// What a write tells the store about the version it saves, beside the
/// record and the notes. The store completes it into the version's
/// `RecordProvenance` (see `next_provenance`). Move-only, as the views are.
struct VersionChange {
  ChangeKind kind = ChangeKind::Merge;  ///< the kind of write
  std::string actor{};                  ///< who writes; empty for anonymous
  /// The source of each field of the saved record, in the order of
  /// `RecordFields<MergedRecipient>`.
  std::array<FieldSource, record_field_count> sources{};
  /// For a merge, the views it merged; absent for every other kind.
  std::optional<MergedViews> inputs{};
};

/// Where one field of a version got its value, and when it last changed.
struct FieldOrigin {
  /// The field of `MergedRecipient`, named as `RecordFields` names it; a
  /// static text.
  std::string_view field{};
  FieldSource source = FieldSource::None;  ///< the source that supplied the value
  /// The version at which the field took its value: the newest version
  /// whose value of the field differs from the version it replaced (every
  /// field of version 1 changed at 1).
  std::int64_t changed_at_version = 0;
  std::string actor{};  ///< the actor of version `changed_at_version`
  SaveTime saved_at{};  ///< the time of version `changed_at_version`

  /// Equal when every field is equal.
  friend bool operator==(const FieldOrigin&, const FieldOrigin&) = default;
};

/// Why each field of one version holds its value. A plain, copyable value.
struct RecordProvenance {
  std::int64_t version = 0;  ///< the version described
  /// One entry per field of `MergedRecipient`, in the order of its
  /// `RecordFields`; entry i names field i.
  std::array<FieldOrigin, record_field_count> fields{};

  /// The entry of the field named `field`; absent for a name the record lacks.
  [[nodiscard]] const FieldOrigin* find(std::string_view field) const noexcept;

  /// Equal when every field is equal.
  friend bool operator==(const RecordProvenance&, const RecordProvenance&) = default;
};

/// The provenance of the version `version` that replaces `previous` (absent
/// for a first save) with `record`, saved by `actor` at `saved_at` with the
/// fields' `sources`. A field whose value differs from the replaced record's
/// (every field of a first save) changed at `version`, by `actor` at
/// `saved_at`; every other field keeps the replaced version's
/// `changed_at_version`, actor and time. `version` itself always differs.
/// Every store makes a saved version's provenance with this function; the
/// record's own `version` is never compared.
[[nodiscard]] RecordProvenance next_provenance(
    const MergedRecipient* previous_record, const RecordProvenance* previous,
    const MergedRecipient& record, const std::array<FieldSource, record_field_count>& sources,
    std::int64_t version, std::string_view actor, SaveTime saved_at);

/// The names of the fields that changed at `provenance.version`, except
/// `version`, which changes at every save; in the order of the record's
/// description. Static texts.
[[nodiscard]] std::vector<std::string_view> changed_fields(const RecordProvenance& provenance);

/// One kept version of a recipient, whole. Move-only, as the views are.
struct RecipientVersion {
  std::int64_t version = 0;                    ///< its number, dense from 1
  SaveTime saved_at{};                         ///< when the store accepted the save
  std::string actor{};                         ///< who wrote it; empty for anonymous
  ChangeKind kind = ChangeKind::Merge;         ///< the kind of write that made it
  MergedRecipient record{};                    ///< the record saved; its `version` is `version`
  std::vector<ConflictNote> conflict_notes{};  ///< the notes kept with it
  RecordProvenance provenance{};               ///< why each field holds its value
  std::optional<MergedViews> inputs{};         ///< for a merge, the views it merged
};

/// One entry of a recipient's history as a listing shows it.
struct VersionSummary {
  std::int64_t version = 0;             ///< its number
  SaveTime saved_at{};                  ///< when the store accepted the save
  std::string actor{};                  ///< who wrote it; empty for anonymous
  ChangeKind kind = ChangeKind::Merge;  ///< the kind of write that made it
  /// The fields that changed at this version, as `changed_fields` gives them.
  std::vector<std::string_view> changed_fields{};

  /// Equal when every field is equal.
  friend bool operator==(const VersionSummary&, const VersionSummary&) = default;
};

}  // namespace service
