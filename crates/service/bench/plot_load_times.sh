#!/usr/bin/env bash
# Draws the load times of a run of service_benchmarks against the size of the
# store: the indexed load, the snapshot built on it, and the scan of every
# link and item that a load by its plain definition does.
#
#   plot_load_times.sh RESULTS.json OUTPUT.png
#
# RESULTS.json is the file of --benchmark_out=... --benchmark_out_format=json.
# Needs jq and gnuplot (Debian: jq, gnuplot-nox).
set -euo pipefail
if (($# != 2)); then
  echo "usage: $0 RESULTS.json OUTPUT.png" >&2
  exit 2
fi
results=$1
output=$2
data=$(mktemp)
trap 'rm -f "$data"' EXIT

# One line per store size: size, then load, snapshot and scan in nanoseconds.
jq -r '
  def ns: .real_time * ({"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[.time_unit]);
  [.benchmarks[] | select(.run_type == "iteration" and (.name | test("^(load|snapshot|scan)/store:")))
   | {kind: (.name | split("/")[0]), size: (.name | split(":")[1] | tonumber), ns: ns}]
  | group_by(.size)[]
  | [.[0].size,
     (map(select(.kind == "load"))[0].ns // "NaN"),
     (map(select(.kind == "snapshot"))[0].ns // "NaN"),
     (map(select(.kind == "scan"))[0].ns // "NaN")]
  | @tsv' "$results" >"$data"

if [[ ! -s $data ]]; then
  echo "$results holds no load measurements" >&2
  exit 1
fi

# The empty store sits at x = 1 so that it fits on the logarithmic axis.
gnuplot <<GNUPLOT
set terminal pngcairo size 900,560 font "sans,11"
set output "$output"
set title "Load of one recipient (3 links, 6 items) by store size"
set xlabel "links and items of other recipients in the store"
set ylabel "time per load"
set logscale xy
set xrange [0.5:2e6]
set xtics ("0" 1, "10^3" 1e3, "10^4" 1e4, "10^5" 1e5, "10^6" 1e6)
set ytics ("100 ns" 100, "1 µs" 1e3, "10 µs" 1e4, "100 µs" 1e5, "1 ms" 1e6, "10 ms" 1e7, "100 ms" 1e8, "1 s" 1e9)
set format y ""
set grid xtics ytics
set key top left
plot "$data" using (\$1 == 0 ? 1 : \$1):4 with linespoints lw 2 pt 7 title "scan of every link and item", \
     "$data" using (\$1 == 0 ? 1 : \$1):3 with linespoints lw 2 pt 5 title "get\\\_recipient\\\_snapshot", \
     "$data" using (\$1 == 0 ? 1 : \$1):2 with linespoints lw 2 pt 9 title "load\\\_recipient"
GNUPLOT
echo "wrote $output"
