# Sourced by the scripts that run recipientd: start_recipientd PROGRAM OUT
# ERR [ARGUMENTS...] starts it on 127.0.0.1 at a free port, its standard
# output to OUT and its standard error to ERR, and waits for the port. Sets
# server_pid and port; fails when it does not start.
start_recipientd() {
  local program=$1 out=$2 err=$3
  shift 3
  "$program" --listen 127.0.0.1:0 "$@" >"$out" 2>"$err" &
  server_pid=$!
  for _ in $(seq 200); do
    grep -q 'listening on' "$out" 2>/dev/null && break
    sleep 0.05
  done
  port=$(sed -n 's/.*listening on https*:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
  if [[ -z $port ]]; then
    echo "recipientd did not start: $(cat "$err")" >&2
    return 1
  fi
}
