# Sourced by .ci/run: runs each step with a line every minute while it lasts,
# and keeps its result, duration and CPU time (user and system, of all its
# processes) for the closing table.
#   ci_step NAME COMMAND...   runs COMMAND; a failure is recorded, not fatal
#   ci_summary                prints the table of every step, once at the end
# ci_failed counts the steps that failed.

ci_failed=0
ci_names=()
ci_results=()
ci_seconds=()
ci_cpu_seconds=()
ci_started_at="$(date +%s)"
ci_times_file="$(mktemp)"

ci_clock() {
  printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

# Sets ci_cpu to the CPU seconds, user and system, of every child of this
# shell that has ended so far: bash's times, run in this shell (not in a
# command substitution, whose subshell would count only its own children).
ci_cpu=0
ci_children_cpu() {
  times >"$ci_times_file"
  ci_cpu="$(awk 'NR == 2 {
    total = 0
    for (field = 1; field <= 2; ++field) {
      split($field, part, "m")
      total += part[1] * 60 + part[2]
    }
    printf "%d\n", total
  }' "$ci_times_file")"
}

# Prints a line every minute that NAME has been running, so a quiet step
# still shows that it is alive.
ci_heartbeat() {
  local name="$1" started="$2"
  # sleep holds none of the run's output open, so that a heartbeat that
  # was stopped keeps no reader of the log waiting.
  while sleep 60 </dev/null >/dev/null 2>&1; do
    echo "[ci] ${name}: running for $(ci_clock $(($(date +%s) - started)))"
  done
}

ci_step() {
  local name="$1" started status=0 heartbeat cpu_before
  shift
  started="$(date +%s)"
  ci_children_cpu
  cpu_before=$ci_cpu
  echo "=== ${name} (started $(date -u +%H:%M:%S) UTC)"
  ci_heartbeat "$name" "$started" &
  heartbeat=$!
  "$@" || status=$?
  kill "$heartbeat" 2>/dev/null || true
  wait "$heartbeat" 2>/dev/null || true
  local seconds=$(($(date +%s) - started))
  ci_names+=("$name")
  ci_seconds+=("$seconds")
  ci_children_cpu
  ci_cpu_seconds+=($((ci_cpu - cpu_before)))
  if ((status == 0)); then
    ci_results+=(ok)
    echo "=== ${name}: ok in $(ci_clock "$seconds")"
  else
    ci_results+=("FAILED ($status)")
    ci_failed=$((ci_failed + 1))
    echo "=== ${name}: FAILED with status ${status} after $(ci_clock "$seconds")" >&2
  fi
}

ci_summary() {
  local index cpu=0
  rm -f "$ci_times_file"
  echo
  echo "=== CI steps on $(nproc) cores"
  printf '%-12s %-11s %7s %9s\n' step result time "CPU (s)"
  for index in "${!ci_names[@]}"; do
    printf '%-12s %-11s %7s %9d\n' "${ci_names[index]}" "${ci_results[index]}" \
      "$(ci_clock "${ci_seconds[index]}")" "${ci_cpu_seconds[index]}"
    cpu=$((cpu + ci_cpu_seconds[index]))
  done
  printf '%-12s %-11s %7s %9d\n' total "$( ((ci_failed == 0)) && echo ok || echo "${ci_failed} failed")" \
    "$(ci_clock $(($(date +%s) - ci_started_at)))" "$cpu"
}
