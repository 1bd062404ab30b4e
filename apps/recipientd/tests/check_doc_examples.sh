#!/usr/bin/env bash
# Runs the curl examples of the documentation's recipientd pages against a
# fresh server, page after page in the order given, each page's in its own
# order, and compares each answer with the page's text.
#
# On those pages every ```console block holds commands ("$ " lines) each
# followed by its expected output; localhost:8080 stands for the server
# without keys, localhost:8081 for one started with --keys, whose file
# admits the keys in $READER_KEY (a reader) and $WRITER_KEY (a writer), made
# here by --new-key. Every page given must show at least one example.
#   check_doc_examples.sh RECIPIENTD PAGE...
set -euo pipefail
program=$1
shift
pages=("$@")
if ((${#pages[@]} == 0)); then
  echo "usage: check_doc_examples.sh RECIPIENTD PAGE..." >&2
  exit 2
fi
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

# Splits each page's console blocks into numbered command and expected-output
# files, numbered on from the pages before it.
count=0
for page in "${pages[@]}"; do
  if [[ ! -f $page ]]; then
    echo "no page $page" >&2
    exit 1
  fi
  awk -v dir="$work" -v n="$count" '
    /^```console$/ { block = 1; next }
    /^```$/ { block = 0; next }
    block && /^\$ / { n++; own++; sub(/^\$ /, ""); print > (dir "/cmd." n); printf "" > (dir "/want." n); next }
    block && own { print >> (dir "/want." n) }
  ' "$page"
  shown=$(find "$work" -name 'cmd.*' | wc -l)
  if ((shown == count)); then
    echo "$page shows no recipientd examples" >&2
    exit 1
  fi
  echo "$page: examples $((count + 1)) to $shown"
  count=$shown
done
failed=0
for n in $(seq "$count"); do
  command=$(sed "s/localhost:8080/127.0.0.1:$port/g; s/localhost:8081/127.0.0.1:$keyed_port/g" \
    "$work/cmd.$n")
  got=$(bash -c "$command" 2>&1 | tr -d '\r' |
    sed "s/127\.0\.0\.1:$port/localhost:8080/g; s/127\.0\.0\.1:$keyed_port/localhost:8081/g") || true
  want=$(cat "$work/want.$n")
  if [[ "$got" != "$want" ]]; then
    echo "example $n differs: $(cat "$work/cmd.$n")" >&2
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
((failed == 0)) && echo "the pages' $count recipientd examples give the answers they show"
exit "$failed"
