// The compact form of a kept version: random versions, within what the store
// keeps (each earlier version at which fields changed has one actor and one
// time), read back whole.
#include "store/version_codec.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/random_records.hpp"

namespace service::detail {
namespace {

// Whether every field of `left` equals the field of the same name of `right`.
template <DescribedRecord Record>
bool same_fields(const Record& left, const Record& right) {
  bool same = true;
  for_each_field(left, [&](std::string_view name, const auto& member) {
    for_each_field(right, [&](std::string_view other_name, const auto& other) {
      if constexpr (std::is_same_v<decltype(member), decltype(other)>) {
        if (name == other_name && !(member == other)) {
          same = false;
        }
      }
    });
  });
  return same;
}

// A random version as a store keeps it: fields that changed at this version
// carry its actor and time, those that changed earlier the actor and time
// of that earlier version, one per earlier version; views that often repeat
// the record's values, as a merge's do.
class RandomVersions {
 public:
  explicit RandomVersions(std::uint64_t seed) : engine_(seed), records_(seed ^ 0x5eedU) {}

  RecipientVersion version() {
    RecipientVersion made;
    made.version = pick({1, 2, 3, 1000, std::numeric_limits<std::int32_t>::max()});
    made.saved_at = time();
    made.actor = actor();
    made.kind = static_cast<ChangeKind>(below(3));
    made.record = records_.record<MergedRecipient>();
    made.record.version = made.version;
    for (std::uint64_t note = below(3); note > 0; --note) {
      made.conflict_notes.push_back(records_.record<ConflictNote>());
    }
    // Up to three distinct earlier versions, each with one actor and time.
    struct Earlier {
      std::int64_t version = 0;
      std::string actor;
      SaveTime saved_at;
    };
    std::vector<Earlier> earlier;
    std::int64_t back = 0;
    for (int count = 0; count < 3; ++count) {
      back += 1 + static_cast<std::int64_t>(below(5));
      if (back >= made.version) {
        break;
      }
      earlier.push_back(
          {.version = made.version - back,
           .actor = actor(),
           .saved_at = made.saved_at - std::chrono::microseconds(1 + below(1'000'000'000))});
    }
    made.provenance.version = made.version;
    for (std::size_t index = 0; index < record_field_count; ++index) {
      FieldOrigin& origin = made.provenance.fields.at(index);
      origin.field = record_field_name(index);
      origin.source = static_cast<FieldSource>(below(6));
      const std::uint64_t choice = below(earlier.size() + 1);
      if (choice == earlier.size()) {
        origin.changed_at_version = made.version;
        origin.actor = made.actor;
        origin.saved_at = made.saved_at;
      } else {
        origin.changed_at_version = earlier.at(choice).version;
        origin.actor = earlier.at(choice).actor;
        origin.saved_at = earlier.at(choice).saved_at;
      }
    }
    if (below(2) == 0) {
      MergedViews& views = made.inputs.emplace();
      views.github = records_.record<GithubIdentity>();
      views.shopify_customer = records_.record<ShopifyCustomer>();
      views.shopify_shipment = records_.record<ShopifyShipment>();
      if (below(2) == 0) {
        views.github.github_login = made.record.github_login;
      }
    }
    return made;
  }

 private:
  std::uint64_t below(std::uint64_t bound) { return engine_() % bound; }
  std::int64_t pick(std::initializer_list<std::int64_t> values) {
    return *(values.begin() + below(values.size()));
  }
  SaveTime time() {
    return SaveTime(std::chrono::microseconds(
        1'700'000'000'000'000 + static_cast<std::int64_t>(below(100'000'000'000'000))));
  }
  std::string actor() {
    static constexpr std::array<std::string_view, 4> kActors = {"", "ci", "ops team",
                                                                "\xc3\xa9quipe"};
    return std::string(kActors.at(below(kActors.size())));
  }

  std::mt19937_64 engine_;
  support::RandomRecords records_;
};

TEST(VersionCodec, RandomVersionsReadBackWhole) {
  RandomVersions versions(20261220);
  for (int round = 0; round < 2000; ++round) {
    const RecipientVersion written = versions.version();
    const PackedVersion packed = pack_version(written);
    ASSERT_EQ(packed_version_number(packed.get()), written.version);
    const RecipientVersion read = unpack_version(packed.get());
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(read.version, written.version);
    EXPECT_EQ(read.saved_at, written.saved_at);
    EXPECT_EQ(read.actor, written.actor);
    EXPECT_EQ(read.kind, written.kind);
    EXPECT_EQ(read.record, written.record);
    EXPECT_EQ(read.conflict_notes, written.conflict_notes);
    EXPECT_EQ(read.provenance, written.provenance);
    ASSERT_EQ(read.inputs.has_value(), written.inputs.has_value());
    if (written.inputs) {
      EXPECT_TRUE(same_fields(read.inputs->github, written.inputs->github));
      EXPECT_TRUE(same_fields(read.inputs->shopify_customer, written.inputs->shopify_customer));
      EXPECT_TRUE(same_fields(read.inputs->shopify_shipment, written.inputs->shopify_shipment));
    }
  }
}

}  // namespace
}  // namespace service::detail
