# shellcheck shell=bash
# Sourced by the scripts that measure the cost of one feature: alternate wrk
# runs against two servers started alike but for that feature (the baseline
# first, then the server with it), for snapshot GETs and merges, so that the
# machine's load falls on both alike; then the ratios of the medians.
# The sourcing script sets out, here, seconds, pairs, connections and
# wrk_threads.
# shellcheck disable=SC2154 # those, set by the sourcing script

# rps BASE PATH [wrk args...]: requests per second of one run; non-2xx
# answers count as failures of the run.
rps() {
  local base=$1 path=$2
  shift 2
  local report
  report=$(wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" "$@" "$base$path")
  if grep -q 'Non-2xx' <<<"$report"; then
    echo "non-2xx answers from $base$path" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { printf "%.0f\n", $2 }' <<<"$report"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r >= g ? "met" : "MISSED") }'; }

# paired_runs NAME BASELINE_URL MEASURED_URL BASELINE_LABEL MEASURED_LABEL
#   [wrk args for the measured server's runs...]: `pairs` pairs of runs for each kind of
# request, each pair's figures in $out/NAME_KIND.dat.
paired_runs() {
  local name=$1 baseline=$2 measured=$3 baseline_label=$4 measured_label=$5
  shift 5
  local kind pair plain with args
  for kind in snapshot merge; do
    if [[ $kind == snapshot ]]; then args=(/v1/recipients/octocat); else args=(/v1/merges -s "$here/merge.lua"); fi
    : >"$out/${name}_$kind.dat"
    for pair in $(seq "$pairs"); do
      plain=$(rps "$baseline" "${args[@]}")
      with=$(rps "$measured" "${args[@]}" "$@")
      echo "$plain $with" >>"$out/${name}_$kind.dat"
      echo "  $kind pair $pair: $baseline_label $plain req/s, $measured_label $with req/s"
    done
  done
}

# paired_ratios NAME WHAT THREADS: the ratios of the medians of paired_runs
# NAME against their goals; WHAT names the two servers ("with a key /
# anonymous").
paired_ratios() {
  local name=$1 what=$2 threads=$3 r s_base s_with m_base m_with
  s_base=$(cut -d' ' -f1 "$out/${name}_snapshot.dat" | median)
  s_with=$(cut -d' ' -f2 "$out/${name}_snapshot.dat" | median)
  m_base=$(cut -d' ' -f1 "$out/${name}_merge.dat" | median)
  m_with=$(cut -d' ' -f2 "$out/${name}_merge.dat" | median)
  r=$(ratio "$s_with" "$s_base")
  echo "  snapshot GET $what at --threads $threads (medians $s_with / $s_base): $r [>= 0.90] $(verdict "$r" 0.90)"
  r=$(ratio "$m_with" "$m_base")
  echo "  merge POST $what at --threads $threads (medians $m_with / $m_base):   $r [>= 0.85] $(verdict "$r" 0.85)"
}
