#!/usr/bin/env bash
# Runs the curl examples of the README's recipientd section against a fresh
# server, in order, and compares each answer with the README's text.
#
# In that section every ```console block holds commands ("$ " lines) each
# followed by its expected output; localhost:8080 stands for the server
# without keys, localhost:8081 for one started with --keys, whose file
# admits the keys in $READER_KEY (a reader) and $WRITER_KEY (a writer), made
# here by --new-key.
#   check_readme_examples.sh RECIPIENTD README
set -euo pipefail
program=$1
readme=$2
work=$(mktemp -d)
server_pid=
keyed_pid=
cleanup() {
  for pid in $server_pid $keyed_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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
"$program" --new-key console reader >"$work/reader" 2>/dev/null
"$program" --new-key sync-job writer >"$work/writer" 2>/dev/null
READER_KEY=$(head -n 1 "$work/reader")
WRITER_KEY=$(head -n 1 "$work/writer")
export READER_KEY WRITER_KEY
tail -n 1 "$work/reader" >"$work/keys"
tail -n 1 "$work/writer" >>"$work/keys"
start_recipientd "$program" "$work/keyed.out" "$work/keyed.err" --threads 2 --keys "$work/keys"
keyed_pid=$server_pid
keyed_port=$port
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
  command=$(sed "s/localhost:8080/127.0.0.1:$port/g; s/localhost:8081/127.0.0.1:$keyed_port/g" \
    "$work/cmd.$n")
  got=$(bash -c "$command" 2>&1 | tr -d '\r' |
    sed "s/127\.0\.0\.1:$port/localhost:8080/g; s/127\.0\.0\.1:$keyed_port/localhost:8081/g") || true
  want=$(cat "$work/want.$n")
  if [[ "$got" != "$want" ]]; then
    echo "README example $n differs: $(cat "$work/cmd.$n")" >&2
    diff <(echo "$want") <(echo "$got") >&2 || true
    failed=1
  fi
done
for log in "$work/err" "$work/keyed.err"; do
  if grep -qF -e "$READER_KEY" -e "$WRITER_KEY" "$log"; then
    echo "a key appears in the server's log" >&2
    failed=1
  fi
done
((failed == 0)) && echo "the README's $count recipientd examples give the answers it shows"
exit "$failed"
