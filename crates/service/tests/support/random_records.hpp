#pragma once

// Seeded random records for property tests, filled field by field from the
// records' own description of their fields, so a field added to a record is
// filled too. The same seed gives the same records on every platform: the
// engine is fully specified and no standard distribution is used.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "service/service.hpp"

namespace service::support {

class RandomRecords {
 public:
  explicit RandomRecords(std::uint64_t seed) : engine_(seed) {}

  // A record of type `Record` with every field drawn at random: texts from
  // a small pool of equal and nearly equal values, an optional text absent
  // one time in three, lists of up to two texts, optional records present
  // one time in two, versions among the extremes.
  template <DescribedRecord Record>
  Record record() {
    Record made{};
    fill(made);
    return made;
  }

 private:
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine_() % bound); }

  std::string text() {
    using namespace std::string_view_literals;
    static constexpr std::array kPool = {""sv,      "octo"sv,     "Octo"sv,
                                         "octo "sv, "override"sv, "upstream"sv,
                                         "a\0b"sv,  "\xff"sv,     "shopify_customer_id"sv};
    return std::string(kPool.at(below(kPool.size())));
  }

  std::int64_t version() {
    static constexpr std::array<std::int64_t, 5> kVersions = {
        0, 1, 7, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max()};
    return kVersions.at(below(kVersions.size()));
  }

  template <DescribedRecord Record>
  void fill(Record& record) {
    for_each_field(record, [this]<typename Member>(std::string_view, Member& member) {
      if constexpr (std::same_as<Member, std::string>) {
        member = text();
      } else if constexpr (std::same_as<Member, std::optional<std::string>>) {
        member = below(3) == 0 ? std::nullopt : std::optional<std::string>(text());
      } else if constexpr (std::same_as<Member, std::vector<std::string>>) {
        member.clear();
        for (std::size_t count = below(3); count > 0; --count) {
          member.push_back(text());
        }
      } else if constexpr (std::same_as<Member, bool>) {
        member = below(2) == 0;
      } else if constexpr (std::same_as<Member, std::int64_t>) {
        member = version();
      } else if constexpr (DescribedRecord<Member>) {
        fill(member);
      } else {
        static_assert(DescribedRecord<typename Member::value_type>,
                      "a field type the generator does not know");
        if (below(2) == 0) {
          member.reset();
        } else {
          member.emplace();
          fill(*member);
        }
      }
    });
  }

  std::mt19937_64 engine_;
};

}  // namespace service::support
