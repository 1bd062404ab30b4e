// Runs every benchmark of the store, then prints the figures that matter as
// ratios of the measurements of this one run, each beside its goal.

#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_registry.hpp"
#include "collecting_reporter.hpp"

namespace {

using service::bench::CollectingReporter;
using service::bench::Measurement;

// Runs the registered benchmarks and turns their measurements into a table of figures, with a
// verdict where a figure has a goal. main hands a CollectingReporter to Google Benchmark, which
// fills a map of measurements by name, and print_summary then walks fixed lists of names through
// Summary. The names spelled here must match those the reporter stores, because a figure whose
// measurement is absent is left out without a message; a filtered run therefore prints a shorter
// table. Summary keeps a pointer to the reporter's map, so the benchmarks have to finish before
// the summary starts.
class Summary {
 public:
  explicit Summary(const std::map<std::string, Measurement>& measurements)
      : measurements_(&measurements) {}

  // `numerator` / `denominator` of the real times, against a goal.
  void time_ratio(const std::string& figure, const std::string& numerator,
                  const std::string& denominator, const char* goal, bool at_least, double bound) {
    const Measurement* top = find(numerator);
    const Measurement* bottom = find(denominator);
    // A filtered run may lack either side, and a zero denominator has no ratio, so the row is
    // dropped instead of showing inf or nan.
    if (top == nullptr || bottom == nullptr || bottom->nanoseconds == 0) {
      return;
    }
    row(figure, top->nanoseconds / bottom->nanoseconds, goal, at_least, bound);
  }

  // A counter of one measurement, against a goal (none when `goal` is empty).
  void counter(const std::string& figure, const std::string& name, const std::string& counter,
               const char* goal, bool at_least, double bound) {
    const Measurement* measurement = find(name);
    // The counter is tested first because at() below would throw for a missing one.
    if (measurement == nullptr || !measurement->counters.contains(counter)) {
      return;
    }
    row(figure, measurement->counters.at(counter), goal, at_least, bound);
  }

  // Prints at once, before it is known whether a row will follow, so a filtered run can show
  // headings with nothing under them.
  void heading(const char* text) { std::printf("\n%s\n", text); }

 private:
  [[nodiscard]] const Measurement* find(const std::string& name) const {
    // Uses find() because operator[] would insert an empty measurement for a missing name and is
    // not available on a const map.
    const auto found = measurements_->find(name);
    return found == measurements_->end() ? nullptr : &found->second;
  }

  // `goal` is the text shown and `bound` the number compared, so a caller that changes one must
  // change the other. With an empty goal the verdict stays blank and `at_least` and `bound` have
  // no effect. `goal` must not be null, as its first character is read.
  static void row(const std::string& figure, double value, const char* goal, bool at_least,
                  double bound) {
    const char* verdict = "";
    if (*goal != '\0') {
      // A value equal to the bound is met. The comparison uses the unrounded value while the row
      // shows two decimals, so 2.004 against "<= 2" appears as 2.00 and MISSED.
      verdict = (at_least ? value >= bound : value <= bound) ? "met" : "MISSED";
    }
    std::printf("  %-62s %14.2f   %-12s %s\n", figure.c_str(), value, goal, verdict);
  }

  const std::map<std::string, Measurement>* measurements_;  // the caller's, which outlives it
};

// The removals on one owner and the heap of stored links and items.
void print_link_item_summary(Summary& summary,
                             const std::map<std::string, Measurement>& measurements) {
  // The larger owner holds 100 times as many links or items, so a removal that scanned them would
  // show a ratio near 100, far above the goal of 2.
  summary.heading("One removal, 10^6 / 10^4 links or items on one owner (flat: near 1):");
  summary.time_ratio("remove_link, one recipient", "remove_link/one_recipient:1000000",
                     "remove_link/one_recipient:10000", "<= 2", false, 2);
  summary.time_ratio("remove_item, one link", "remove_item/one_link:1000000",
                     "remove_item/one_link:10000", "<= 2", false, 2);
  summary.heading("Heap bytes per stored link or item:");
  for (const std::string name : {"links_and_items", "links"}) {
    const std::string measurement = "memory/" + name;
    // Looked up here as well as in counter(), because the budget row's number also serves as the
    // bound of the "ours" row.
    const auto found = measurements.find(measurement);
    if (found == measurements.end()) {
      continue;
    }
    const std::string label = " (" + name + ")";
    summary.counter("text bytes" + label, measurement, "text_bytes", "", false, 0);
    summary.counter("budget: 2 x text + 96" + label, measurement, "budget_bytes", "", false, 0);
    // The bound is itself a measured counter. at() throws when the measurement exists without
    // "budget_bytes", so the benchmark has to set that counter.
    summary.counter("ours" + label, measurement, "heap_bytes", "<= budget", false,
                    found->second.counters.at("budget_bytes"));
    summary.counter("ours, with allocator headers" + label, measurement, "heap_bytes_with_headers",
                    "", false, 0);
  }
}

// The heap of each kept version of the history, and what keeping every
// version costs a merge.
void print_history_summary(Summary& summary,
                           const std::map<std::string, Measurement>& measurements) {
  summary.heading("History: heap bytes per kept version, and a merge keeping every version:");
  for (const char* size : {"realistic", "long"}) {
    const std::string label = std::string(" (") + size + ")";
    const std::string measurement = std::string("history_heap_per_version/") + size;
    const auto found = measurements.find(measurement);
    if (found == measurements.end()) {
      continue;
    }
    summary.counter("text bytes of the record" + label, measurement, "text_bytes", "", false, 0);
    summary.counter("budget: 2 x text + 128" + label, measurement, "budget_bytes", "", false, 0);
    summary.counter("ours" + label, measurement, "heap_bytes_per_version", "<= budget", false,
                    found->second.counters.at("budget_bytes"));
    summary.counter("ours, with allocator headers" + label, measurement, "heap_bytes_with_headers",
                    "", false, 0);
    // The time of keeping all versions is the denominator, so a value below 1 means that keeping
    // them costs extra: 0.80 stands for a merge that takes 1.25 times as long. The empty goal
    // makes `true` and 0 irrelevant.
    summary.time_ratio("merge keeping the current version / keeping all" + label,
                       std::string("merge_and_save/keep_current/") + size,
                       std::string("merge_and_save/keep_all/") + size, "", true, 0);
  }
}

void print_summary(const std::map<std::string, Measurement>& measurements) {
  const std::span<const std::size_t> store_sizes = service::bench::kStoreSizes;
  Summary summary(measurements);
  std::printf("\nFigures of this run (ratios of real times per operation)\n");
  summary.heading("Load of a recipient with 3 links and 6 items, by foreign links and items:");
  for (const std::size_t size : store_sizes) {
    const std::string store = "/store:" + std::to_string(size);
    // The empty store is the baseline of the two ratios below, and comparing it with itself would
    // just print 1.00. The scan row further down needs no baseline and is printed for size 0 too.
    if (size != 0) {
      // The goal belongs to the store of 1,000,000. For other sizes the goal text is empty, so the
      // 1.5 passed along is not compared.
      summary.time_ratio("load with " + std::to_string(size) + " / load in an empty store",
                         "load" + store, "load/store:0", size == 1'000'000 ? "<= 1.5" : "", false,
                         1.5);
      summary.time_ratio("snapshot with " + std::to_string(size) + " / snapshot in an empty store",
                         "snapshot" + store, "snapshot/store:0", "", false, 0);
    }
    // Here a larger ratio is better, hence `at_least`: a scan of 5 ms against a load of 2 us gives
    // 2500 and meets ">= 1000".
    summary.time_ratio("scan with " + std::to_string(size) + " / load", "scan" + store,
                       "load" + store, size == 1'000'000 ? ">= 1000" : "", true, 1000);
  }
  summary.heading("Heap allocations per operation:");
  for (const char* size : {"realistic", "long"}) {
    const std::string suffix = std::string("/") + size;
    // The "== 0" goal is tested as value <= 0, which is the same for a count that cannot be
    // negative. An average of 0.001 would print as 0.00 and still be MISSED.
    summary.counter("merge, no note (" + std::string(size) + ")", "merge/no_note" + suffix,
                    "allocs_per_op", "== 0", false, 0);
    summary.counter("merge, two notes (" + std::string(size) + ")", "merge/two_notes" + suffix,
                    "allocs_per_op", "", false, 0);
    summary.counter("save, new key (" + std::string(size) + ")", "save/new_key" + suffix,
                    "allocs_per_op", "", false, 0);
    summary.counter("save, replacement (" + std::string(size) + ")", "save/replacement" + suffix,
                    "allocs_per_op", "", false, 0);
  }
  summary.heading("Versioned save and load, 100000 recipients (other / ours):");
  for (const char* size : {"realistic", "long"}) {
    // Converted to std::string so that the texts are compared and not the pointers. The long
    // records get ratios without goals.
    const bool goals = std::string(size) == "realistic";
    const std::string suffix = std::string("/") + size;
    for (const char* operation : {"save", "load"}) {
      const std::string name = std::string("versioned_") + operation;
      // Builds names such as "versioned_save/sqlite/realistic". It appends to a copy of `name`, so
      // that the calls for "sqlite", "map" and "ours" start from the same prefix.
      const auto measurement = [&](const char* store) {
        return std::string(name).append("/").append(store).append(suffix);
      };
      summary.time_ratio("SQLite in memory / ours, " + std::string(operation) + " (" + size + ")",
                         measurement("sqlite"), measurement("ours"), goals ? ">= 10" : "", true,
                         10);
      // The plain map has a goal for loading realistic records alone; its save ratio is shown for
      // information.
      const bool load_goal = goals && std::string(operation) == "load";
      summary.time_ratio("plain map / ours, " + std::string(operation) + " (" + size + ")",
                         measurement("map"), measurement("ours"), load_goal ? ">= 2" : "", true, 2);
    }
  }
  summary.heading("Heap bytes per stored recipient (100000 recipients):");
  for (const char* size : {"realistic", "long"}) {
    const std::string suffix = std::string("/") + size;
    const std::string label = std::string(" (") + size + ")";
    summary.counter("text bytes" + label, "memory/ours" + suffix, "text_bytes", "", false, 0);
    summary.counter("budget: 2 x text + 64" + label, "memory/ours" + suffix, "budget_bytes", "",
                    false, 0);
    const auto found = measurements.find("memory/ours" + suffix);
    // The fallback of 0 cannot produce a false verdict: when the measurement is absent, counter()
    // below finds nothing either and prints no row.
    const double budget =
        found == measurements.end() ? 0 : found->second.counters.at("budget_bytes");
    const std::string goal = "<= budget";
    summary.counter("ours" + label, "memory/ours" + suffix, "heap_bytes", goal.c_str(), false,
                    budget);
    summary.counter("ours, with allocator headers" + label, "memory/ours" + suffix,
                    "heap_bytes_with_headers", "", false, 0);
    summary.counter("plain map" + label, "memory/map" + suffix, "heap_bytes", "", false, 0);
    summary.counter("SQLite in memory" + label, "memory/sqlite" + suffix, "heap_bytes", "", false,
                    0);
  }
  print_link_item_summary(summary, measurements);
  print_history_summary(summary, measurements);
  summary.heading("Change feed of the in-memory store:");
  summary.counter("login bytes of an entry", "feed_heap_per_entry", "login_bytes", "", false, 0);
  summary.counter("heap bytes per entry", "feed_heap_per_entry", "heap_bytes_per_entry", "", false,
                  0);
  summary.counter("heap bytes per entry, with allocator headers", "feed_heap_per_entry",
                  "heap_bytes_with_headers", "", false, 0);
  // "items_per_second" is the counter name that Google Benchmark gives to the rate from
  // SetItemsProcessed.
  summary.counter("entries read per second, pages of 1000", "feed_read_page", "items_per_second",
                  "", false, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the flags it recognizes from argv, so that the check after it sees just the leftovers
  // and a mistyped flag ends the program before a long run.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  // Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by then
  // and matches the filter.
  service::bench::register_load_benchmarks();
  service::bench::register_write_benchmarks();
  service::bench::register_versioned_benchmarks();
  service::bench::register_link_item_benchmarks();
  service::bench::register_history_benchmarks();
  service::bench::register_feed_benchmarks();
  // Owns the measurements that print_summary reads by reference, so it has to live until the
  // summary is printed.
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter.measurements());
  benchmark::Shutdown();
  // A MISSED goal does not change the exit status; the verdicts are for the reader of the table.
  return 0;
}
