#!/usr/bin/env python3
"""Ratios after/before of the runs bench_ratio.sh made, with their spread.

  bench_ratios.py google DIR BINARY ROUNDS
      DIR/BINARY-before-N.json and DIR/BINARY-after-N.json (Google Benchmark
      JSON, N = 1..ROUNDS): for each benchmark, the ratio after/before of
      its real time per iteration in each round, their median, and the
      spread (largest minus smallest ratio over the rounds); then the
      counters whose value moved (heap bytes, allocations per operation:
      figures that do not depend on the machine's load).

  bench_ratios.py server DIR
      DIR/server_snapshot.dat and DIR/server_merge.dat (paired_runs.sh: one
      "before_rps after_rps" line a pair): the ratio after/before of the
      requests per second of each pair, their median and spread.

A spread of the same size as |median - 1| means the difference is noise.
"""

import json
import statistics
import sys


def load(path):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    runs = {}
    if not text.strip():  # the filter matched nothing in this program
        return runs
    data = json.loads(text)
    for benchmark in data["benchmarks"]:
        if benchmark.get("run_type", "iteration") != "iteration":
            continue
        runs[benchmark["name"]] = benchmark
    return runs


COUNTER_SKIP = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type",
    "repetitions", "repetition_index", "threads", "time_unit", "real_time", "cpu_time",
    "iterations", "items_per_second", "bytes_per_second", "error_occurred",
    "error_message", "label", "aggregate_name", "aggregate_unit",
}


def line(name, ratios, width):
    median = statistics.median(ratios)
    spread = max(ratios) - min(ratios)
    rounds = " ".join(f"{ratio:.3f}" for ratio in ratios)
    return f"  {name:<{width}} {median:7.3f} {spread:7.3f}   {rounds}"


def google(directory, binary, rounds):
    before = [load(f"{directory}/{binary}-before-{n}.json") for n in range(1, rounds + 1)]
    after = [load(f"{directory}/{binary}-after-{n}.json") for n in range(1, rounds + 1)]
    names = [name for name in before[0] if all(name in run for run in before + after)]
    missing = sorted(set().union(*before, *after) - set(names))
    if not names and not missing:
        print(f"{binary}: no benchmark matched the filter")
        return
    width = max([len(name) for name in names] + [40])
    print(f"{binary}: real time per iteration, after / before, {rounds} rounds")
    print(f"  {'benchmark':<{width}} {'median':>7} {'spread':>7}   each round")
    all_ratios = []
    for name in names:
        ratios = [a[name]["real_time"] / b[name]["real_time"] for a, b in zip(after, before)]
        all_ratios.append(statistics.median(ratios))
        note = "  (one iteration: set-up dominated)" if before[0][name]["iterations"] == 1 else ""
        print(line(name, ratios, width) + note)
    if all_ratios:
        print(f"  {'geometric mean of the medians':<{width}} {statistics.geometric_mean(all_ratios):7.3f}")
    moved = []
    for name in names:
        for counter, value in before[0][name].items():
            if counter in COUNTER_SKIP or not isinstance(value, (int, float)):
                continue
            was = statistics.median(run[name].get(counter, 0) for run in before)
            now = statistics.median(run[name].get(counter, 0) for run in after)
            if abs(now - was) > 1e-3 * max(abs(was), abs(now)):
                moved.append((name, counter, was, now))
    if moved:
        print(f"{binary}: counters that moved (median before -> after; heap and allocation"
              " counts are exact, counts of work done beside the measured loop such as"
              " writer_saves move with the load)")
        for name, counter, was, now in moved:
            ratio = f"{now / was:.3f}" if was else "-"
            print(f"  {name} {counter}: {was:.4g} -> {now:.4g} ({ratio})")
    if missing:
        print(f"{binary}: in one build only (no ratio): {', '.join(missing)}")


def server(directory):
    print("recipientd under wrk (paired_runs.sh): requests per second, after / before")
    print(f"  {'request':<40} {'median':>7} {'spread':>7}   each pair")
    for kind, label in (("snapshot", "GET /v1/recipients/octocat"), ("merge", "POST /v1/merges")):
        with open(f"{directory}/server_{kind}.dat", encoding="utf-8") as file:
            pairs = [tuple(float(x) for x in row.split()) for row in file if row.strip()]
        ratios = [after / before for before, after in pairs if before > 0]
        if ratios:
            print(line(label, ratios, 40))


def main(argv):
    if len(argv) == 5 and argv[1] == "google":
        google(argv[2], argv[3], int(argv[4]))
    elif len(argv) == 3 and argv[1] == "server":
        server(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
