#!/usr/bin/env bash
# Checks the references of Markdown pages of the repository:
# - every relative link or image resolves to a file or folder of the tree,
#   and a link to a heading of a page (page.md#anchor, or #anchor on the
#   same page) to a heading that page has;
# - with --paths, also every code span that names a path of the repository
#   (its first part is a file or folder at the tree's top, build trees left
#   out; of a command, its first word): the path must exist, and must be a
#   whole path (no pattern).
#   check_pages.sh [--paths] SOURCE_DIR PAGE...   (pages relative to SOURCE_DIR)
set -euo pipefail
paths=0
if [[ ${1:-} == --paths ]]; then
  paths=1
  shift
fi
if (($# < 2)); then
  echo "usage: check_pages.sh [--paths] SOURCE_DIR PAGE..." >&2
  exit 2
fi
source_dir=$1
shift
cd "$source_dir"
awk_program="$(dirname "${BASH_SOURCE[0]}")/page_refs.awk"
[[ $awk_program == /* ]] || awk_program="$OLDPWD/$awk_program"

# The anchors of a page, one a line.
anchors_of() {
  awk -f "$awk_program" "$1" | sed -n 's/^anchor //p'
}

# Whether a repository path starts with an entry at the tree's top.
top_entries=" $(find . -mindepth 1 -maxdepth 1 ! -name build ! -name .git -printf '%f ' 2>/dev/null) "
names_repository_path() {
  local first=${1%%/*}
  [[ -n $first && $top_entries == *" $first "* ]]
}

failed=0
links=0
named=0
for page in "$@"; do
  if [[ ! -f $page ]]; then
    echo "no page $page" >&2
    failed=1
    continue
  fi
  dir=$(dirname "$page")
  while IFS= read -r line; do
    kind=${line%% *}
    value=${line#* }
    case $kind in
      link)
        case $value in
          http://* | https://* | mailto:*) continue ;;
        esac
        links=$((links + 1))
        target=${value%%#*}
        fragment=
        [[ $value == *#* ]] && fragment=${value#*#}
        if [[ -z $target ]]; then
          file=$page
        else
          file="$dir/$target"
        fi
        if [[ ! -e $file ]]; then
          echo "$page: the link ($value) leads to no file: $file" >&2
          failed=1
        elif [[ -n $fragment && $file == *.md ]] && ! anchors_of "$file" | grep -qxF -- "$fragment"; then
          echo "$page: the link ($value): $file has no heading whose anchor is #$fragment" >&2
          failed=1
        fi
        ;;
      code)
        ((paths)) || continue
        path=${value%% *}
        names_repository_path "$path" || continue
        named=$((named + 1))
        if [[ ! $path =~ ^[A-Za-z0-9_.+-]+(/[A-Za-z0-9_.+-]+)*/?$ ]]; then
          echo "$page: \`$value\` is not a whole path: name each file or folder as it is" >&2
          failed=1
        elif [[ ! -e $path ]]; then
          echo "$page: \`$value\` names no file or folder of the repository" >&2
          failed=1
        fi
        ;;
    esac
  done < <(awk -f "$awk_program" "$page")
done
if ((failed == 0)); then
  echo "$# pages: $links relative links resolve$( ((paths)) && echo ", $named repository paths named exist")"
fi
exit "$failed"
