#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace service::bench {

// What one benchmark measured: the real time per iteration and its counters.
struct Measurement {
  double nanoseconds = 0;
  std::map<std::string, double> counters;
};

// Prints as the console reporter does and keeps every measurement by name:
// with repetitions the median of each benchmark stands for it, otherwise its
// one run. Names lose the "/iterations:N" and "/real_time" that Google
// Benchmark appends, so that a summary names benchmarks as they are declared.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || run.iterations == 0 ||
          (!median && run.run_type != Run::RT_Iteration)) {
        continue;
      }
      std::string name = run.run_name.str();
      name = name.substr(0, name.find("/iterations:"));
      name = name.substr(0, name.find("/real_time"));
      if (!median && medians_.contains(name)) {
        continue;
      }
      if (median) {
        medians_.insert(name);
      }
      Measurement& measurement = measurements_[name];
      measurement.nanoseconds =
          run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      for (const auto& [counter_name, counter] : run.counters) {
        measurement.counters[counter_name] = counter.value;
      }
    }
  }

  [[nodiscard]] const std::map<std::string, Measurement>& measurements() const {
    return measurements_;
  }

 private:
  std::map<std::string, Measurement> measurements_;
  std::set<std::string> medians_;
};

}  // namespace service::bench
