#!/usr/bin/env bash
# Runs the curl examples of the README's recipientd section against a fresh
# server, in order, and compares each answer with the README's text.
#
# In that section every ```console block holds commands ("$ " lines) each
# followed by its expected output; localhost:8080 stands for the server.
#   check_readme_examples.sh RECIPIENTD README
set -euo pipefail
program=$1
readme=$2
work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The section, from its heading to the next one.
awk '/^## recipientd: the service over HTTP/ { on = 1; next } on && /^## / { exit } on' \
  "$readme" >"$work/section"
if [[ ! -s $work/section ]]; then
  echo "README has no section '## recipientd: the service over HTTP'" >&2
  exit 1
fi

# shellcheck source=support/start_recipientd.sh
source "$(dirname "$0")/support/start_recipientd.sh"
start_recipientd "$program" "$work/out" "$work/err" --threads 2

# Splits the console blocks into numbered command and expected-output files.
awk -v dir="$work" '
  /^```console$/ { block = 1; next }
  /^```$/ { block = 0; next }
  block && /^\$ / { n++; sub(/^\$ /, ""); print > (dir "/cmd." n); printf "" > (dir "/want." n); next }
  block && n { print >> (dir "/want." n) }
' "$work/section"

count=$(find "$work" -name 'cmd.*' | wc -l)
if ((count == 0)); then
  echo "the recipientd section shows no examples" >&2
  exit 1
fi
failed=0
for n in $(seq "$count"); do
  command=$(sed "s/localhost:8080/127.0.0.1:$port/g" "$work/cmd.$n")
  got=$(bash -c "$command" 2>&1 | tr -d '\r' | sed "s/127\.0\.0\.1:$port/localhost:8080/g") || true
  want=$(cat "$work/want.$n")
  if [[ "$got" != "$want" ]]; then
    echo "README example $n differs: $(cat "$work/cmd.$n")" >&2
    diff <(echo "$want") <(echo "$got") >&2 || true
    failed=1
  fi
done
((failed == 0)) && echo "the README's $count recipientd examples give the answers it shows"
exit "$failed"
