/*
 * Checks a metrics page line by line and collects its samples into families, stopping at the first
 * fault. The first pass carries state from line to line: the families with their declared types,
 * the names that had a HELP and the series already seen. A sample is tied to its family by
 * family_of, which needs the TYPE line to have come before. The second pass compares the buckets
 * and counts of each histogram, since that takes the samples of a series together; its faults name
 * the family instead of a line.
 */
#include "support/prometheus_text.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <regex>
#include <set>

namespace recipientd::testing {

namespace {

// Both patterns are used with regex_match, so the whole text must fit. A colon is allowed in a
// metric name but not in a label name.
const std::regex kName("[a-zA-Z_:][a-zA-Z0-9_:]*");
const std::regex kLabelName("[a-zA-Z_][a-zA-Z0-9_]*");

bool parse_value(const std::string& text, double& value) {
  if (text == "+Inf") {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "-Inf") {
    value = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "NaN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // std::stod skips leading white space, so that is refused beforehand. The comparison with `used`
  // below refuses trailing text, as in "1x".
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    return false;
  }
  try {
    std::size_t used = 0;
    value = std::stod(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// The family a sample belongs to: its name, or a histogram's base name.
std::string family_of(const std::string& name, const std::map<std::string, Family>& families) {
  // With x declared a histogram, x_bucket and x_sum belong to x. A counter that is itself called
  // x_count keeps its own name as long as no histogram x is declared.
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    const std::string_view tail(suffix);
    if (name.size() > tail.size() && name.ends_with(tail)) {
      const std::string base = name.substr(0, name.size() - tail.size());
      if (const auto found = families.find(base);
          found != families.end() && found->second.type == "histogram") {
        return base;
      }
    }
  }
  return name;
}

}  // namespace

std::expected<std::map<std::string, Family>, std::string> parse_prometheus_text(
    std::string_view text) {
  std::map<std::string, Family> families;
  // A HELP text may be empty, so the help field of a family cannot tell whether its HELP line was
  // seen; this set can.
  std::set<std::string> helped;
  std::set<std::string> series;
  if (!text.empty() && !text.ends_with('\n')) {
    return std::unexpected("the text does not end with a line break");
  }
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    // The check above guarantees a line break in what remains, so `end` is never npos and the
    // removal of end + 1 characters stays in range.
    const std::size_t end = text.find('\n');
    const std::string line(text.substr(0, end));
    text.remove_prefix(end + 1);
    const auto fault = [&](const std::string& what) {
      std::string message = "line " + std::to_string(number);
      message += ": ";
      message += what;
      message += ": ";
      message += line;
      return std::unexpected(message);
    };
    // Both prefixes are seven characters long, and the letter at index 2 tells them apart below.
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      const std::string rest = line.substr(7);
      const std::size_t blank = rest.find(' ');
      const std::string name = rest.substr(0, blank);
      const std::string value = blank == std::string::npos ? "" : rest.substr(blank + 1);
      if (!std::regex_match(name, kName)) {
        return fault("bad metric name");
      }
      if (line[2] == 'H') {
        if (!helped.insert(name).second) {
          return fault("HELP given twice");
        }
        // This may create the family before its TYPE is known. Its type is then empty, and a
        // sample that comes in that state is refused.
        families[name].help = value;
      } else {
        if (value != "counter" && value != "gauge" && value != "histogram" && value != "summary" &&
            value != "untyped") {
          return fault("unknown type");
        }
        Family& family = families[name];
        if (!family.type.empty()) {
          return fault("TYPE given twice");
        }
        if (!family.samples.empty()) {
          return fault("TYPE after samples");
        }
        family.type = value;
      }
      continue;
    }
    if (line.empty() || line.starts_with('#')) {
      return fault("neither a HELP, a TYPE nor a sample");
    }
    Sample sample;
    std::size_t at = 0;
    while (at < line.size() && line[at] != '{' && line[at] != ' ') {
      ++at;
    }
    sample.name = line.substr(0, at);
    if (!std::regex_match(sample.name, kName)) {
      return fault("bad metric name");
    }
    if (at < line.size() && line[at] == '{') {
      ++at;
      // Each turn reads one label with its quoted value and the comma after it. A comma right
      // before the brace is accepted, as in {a="1",}, and so is an empty {}.
      while (at < line.size() && line[at] != '}') {
        const std::size_t equals = line.find('=', at);
        if (equals == std::string::npos) {
          return fault("label without a value");
        }
        const std::string label = line.substr(at, equals - at);
        if (!std::regex_match(label, kLabelName) || label.starts_with("__")) {
          return fault("bad label name");
        }
        at = equals + 1;
        if (at >= line.size() || line[at] != '"') {
          return fault("label value not quoted");
        }
        ++at;
        std::string value;
        // Inside the quotes a comma, a brace or a blank is plain text; only a backslash and the
        // closing quote are special.
        while (at < line.size() && line[at] != '"') {
          if (line[at] == '\\') {
            ++at;
            if (at >= line.size()) {
              return fault("escape at the end");
            }
            const char escaped = line[at];
            if (escaped == 'n') {
              value += '\n';
            } else if (escaped == '\\' || escaped == '"') {
              value += escaped;
            } else {
              return fault("bad escape");
            }
          } else {
            value += line[at];
          }
          ++at;
        }
        if (at >= line.size()) {
          return fault("label value not closed");
        }
        ++at;
        if (!sample.labels.emplace(label, value).second) {
          return fault("label given twice");
        }
        if (at < line.size() && line[at] == ',') {
          ++at;
        } else if (at >= line.size() || line[at] != '}') {
          return fault("labels not separated by commas");
        }
      }
      if (at >= line.size()) {
        return fault("labels not closed");
      }
      ++at;
    }
    if (at >= line.size() || line[at] != ' ') {
      return fault("no value");
    }
    const std::string rest = line.substr(at + 1);
    // The value is the text up to the next blank: 3 in `x 3 1000`. A second blank before the
    // number leaves it empty, which parse_value refuses.
    const std::string value_text = rest.substr(0, rest.find(' '));
    if (!parse_value(value_text, sample.value)) {
      return fault("bad value");
    }
    const std::string family_name = family_of(sample.name, families);
    const auto family = families.find(family_name);
    if (family == families.end() || family->second.type.empty()) {
      return fault("sample of a family without TYPE");
    }
    // The negated form also refuses NaN, for which >= is false.
    if (family->second.type == "counter" && !(sample.value >= 0)) {
      return fault("negative counter");
    }
    if (family->second.type == "histogram" && sample.name == family_name) {
      return fault("histogram sample without _bucket, _sum or _count");
    }
    if (sample.name.ends_with("_bucket") && family->second.type == "histogram" &&
        !sample.labels.contains("le")) {
      return fault("bucket without le");
    }
    // The map yields labels in name order, so {a="1",b="2"} and {b="2",a="1"} give the same key
    // and count as one series. The key has to be built before the sample is moved away below.
    std::string key = sample.name;
    for (const auto& [label, value] : sample.labels) {
      key += '\x1f';
      key += label;
      key += '=';
      key += value;
    }
    if (!series.insert(key).second) {
      return fault("series given twice");
    }
    family->second.samples.push_back(std::move(sample));
  }
  // Histograms: cumulative buckets per series, +Inf last and equal to _count.
  for (const auto& [name, family] : families) {
    if (family.type != "histogram") {
      continue;
    }
    // Buckets of one series differ only in `le`; without it their labels equal those of the _count
    // sample, which is how the two maps are matched. The pointers stay valid because the samples
    // no longer change.
    std::map<std::map<std::string, std::string>, std::vector<const Sample*>> buckets;
    std::map<std::map<std::string, std::string>, double> counts;
    for (const Sample& sample : family.samples) {
      std::map<std::string, std::string> labels = sample.labels;
      labels.erase("le");
      if (sample.name == name + "_bucket") {
        buckets[labels].push_back(&sample);
      } else if (sample.name == name + "_count") {
        counts[labels] = sample.value;
      }
    }
    for (const auto& [labels, series_buckets] : buckets) {
      double last = 0;
      double bound = -std::numeric_limits<double>::infinity();
      // Buckets are taken in the order of the text. Bounds 0.1, 0.5 and +Inf with values 2, 5 and
      // 7 pass and leave `last` at 7, which _count must equal; values 2, 5 and 4 fail at the third
      // bucket.
      for (const Sample* bucket : series_buckets) {
        double le = 0;
        if (!parse_value(bucket->labels.at("le"), le) || le <= bound) {
          return std::unexpected(name + ": bucket bounds not increasing");
        }
        bound = le;
        if (bucket->value < last) {
          return std::unexpected(name + ": buckets not cumulative");
        }
        last = bucket->value;
      }
      // A bound of -Inf does not exceed the starting value and was refused above, so an infinite
      // bound here is +Inf.
      if (!std::isinf(bound)) {
        return std::unexpected(name + ": no +Inf bucket");
      }
      if (!counts.contains(labels) || counts.at(labels) != last) {
        return std::unexpected(name + ": _count differs from the +Inf bucket");
      }
    }
  }
  return families;
}

}  // namespace recipientd::testing
