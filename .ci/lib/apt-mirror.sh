#!/usr/bin/env bash
# Prints the URI of the Debian archive this machine's apt takes SUITE from
# (the first enabled "deb" entry for it in /etc/apt/sources.list.d/*.sources,
# /etc/apt/sources.list or /etc/apt/sources.list.d/*.list); fails when there
# is none.
#   apt-mirror.sh [SUITE]     default: bookworm
set -euo pipefail
suite="${1:-bookworm}"
shopt -s nullglob

# deb822 files: stanzas separated by blank lines, "Field: value" lines.
for file in /etc/apt/sources.list.d/*.sources; do
  uri="$(awk -v suite="$suite" '
    function has(list, word) { return (" " list " ") ~ ("[ \t]" word "[ \t]") }
    function flush() {
      if (has(types, "deb") && has(suites, suite) && tolower(enabled) != "no" && uris != "") {
        split(uris, first, " ")
        print first[1]
        done = 1
        exit
      }
      types = suites = uris = enabled = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    {
      field = tolower($1)
      value = $0
      sub(/^[^:]*:[ \t]*/, "", value)
    }
    field == "types:" { types = value }
    field == "suites:" { suites = value }
    field == "uris:" { uris = value }
    field == "enabled:" { enabled = value }
    END { if (!done) flush() }
  ' "$file")"
  if [[ -n "$uri" ]]; then
    echo "$uri"
    exit 0
  fi
done

# One-line style: deb [options] URI SUITE COMPONENT...
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$file" ]] || continue
  uri="$(awk -v suite="$suite" '
    { sub(/#.*/, "") }
    $1 == "deb" {
      line = $0
      sub(/^[ \t]*deb[ \t]+(\[[^]]*\][ \t]+)?/, "", line)
      split(line, part, /[ \t]+/)
      if (part[2] == suite) { print part[1]; exit }
    }
  ' "$file")"
  if [[ -n "$uri" ]]; then
    echo "$uri"
    exit 0
  fi
done

echo "no apt source of this machine names the suite ${suite}" >&2
exit 1
