#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace recipientd::testing {

/// One sample of the Prometheus text format.
struct Sample {
  std::string name;                           ///< e.g. "recipientd_requests_total"
  std::map<std::string, std::string> labels;  ///< unescaped values
  double value = 0;
};

/// One metric family: its TYPE, HELP and samples.
struct Family {
  std::string type;  ///< counter, gauge, histogram, summary or untyped
  std::string help;
  std::vector<Sample> samples;
};

/// Parses `text` strictly as the Prometheus text exposition format 0.0.4:
/// every line a `# HELP`, a `# TYPE` or a sample; names and label names well
/// formed, label values quoted with valid escapes; one TYPE and one HELP per
/// family, given before its samples; each sample of a declared family (a
/// histogram's `_bucket` with `le`, `_sum` and `_count`); no series twice; a
/// counter not negative; a histogram's buckets cumulative and ending in
/// `+Inf` equal to its `_count`; the text ending with a line break. The
/// families by name, or the first fault with its line number.
[[nodiscard]] std::expected<std::map<std::string, Family>, std::string> parse_prometheus_text(
    std::string_view text);

}  // namespace recipientd::testing
