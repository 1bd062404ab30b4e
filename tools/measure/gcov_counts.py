#!/usr/bin/env python3
"""Execution counts of a coverage build, and what differs between runs.

  gcov_counts.py collect BUILD_DIR SOURCE_DIR OUT.json
      Runs gcov (JSON) on every .gcda under BUILD_DIR and writes, for the
      source files under SOURCE_DIR (headers included; the build folder's
      generated files and everything outside SOURCE_DIR left out), the
      execution count of each function (summed over the translation units
      that hold a copy of it, keyed by file and mangled name) and of each
      line.

  gcov_counts.py diff SOURCE_DIR WITHOUT1.json WITH1.json [WITHOUT2.json WITH2.json ...]
      Pairs of runs alike but for one request: a function counts when its
      execution count with the request minus without is the same, and not
      zero, in every pair, or of one sign in every pair and each time larger
      than the spread of its counts without the request (what the request
      runs is alike each time; what a timer runs goes with the run's length:
      its difference changes sign or stays within that spread); a file
      counts when one of its functions or lines does. Prints the
      files and functions so found, which files only line counts find (code
      run inside a function already entered, default member initialisers),
      and the functions left out as differing unlike from pair to pair.

GCOV (default "gcov") names the gcov that matches the compiler.
"""

import json
import os
import subprocess
import sys


def gcda_files(build_dir):
    for root, _, names in os.walk(build_dir):
        for name in names:
            if name.endswith(".gcda"):
                yield os.path.join(root, name)


def collect(build_dir, source_dir, out_path):
    gcov = os.environ.get("GCOV", "gcov")
    build_dir = os.path.realpath(build_dir)
    source_dir = os.path.realpath(source_dir)
    functions = {}  # "file\tmangled" -> {count, name, line}
    lines = {}  # file -> {line: count}
    for gcda in sorted(gcda_files(build_dir)):
        result = subprocess.run(
            [gcov, "--json-format", "--stdout", "--demangled-names", "-o",
             os.path.dirname(gcda), gcda],
            capture_output=True, text=True, check=True, cwd=os.path.dirname(gcda))
        for document in result.stdout.splitlines():
            if not document.strip():
                continue
            data = json.loads(document)
            cwd = data.get("current_working_directory", "")
            for entry in data["files"]:
                path = os.path.realpath(os.path.join(cwd, entry["file"]))
                if not path.startswith(source_dir + os.sep) or path.startswith(build_dir + os.sep):
                    continue
                relative = os.path.relpath(path, source_dir)
                for function in entry.get("functions", []):
                    key = relative + "\t" + function["name"]
                    slot = functions.setdefault(key, {
                        "count": 0,
                        "name": function.get("demangled_name", function["name"]),
                        "line": function["start_line"],
                    })
                    slot["count"] += function["execution_count"]
                per_line = lines.setdefault(relative, {})
                for line in entry.get("lines", []):
                    number = str(line["line_number"])
                    per_line[number] = per_line.get(number, 0) + line["count"]
    with open(out_path, "w", encoding="utf-8") as out:
        json.dump({"functions": functions, "lines": lines}, out)


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def count_of(run, key):
    slot = run["functions"].get(key)
    return slot["count"] if slot else 0


def function_deltas(pairs):
    """Per function, its count with the request minus without, in each pair."""
    keys = set()
    for without, with_request in pairs:
        keys |= set(without["functions"]) | set(with_request["functions"])
    return {key: tuple(count_of(b, key) - count_of(a, key) for a, b in pairs) for key in keys}


def line_deltas(pairs):
    """Per file and line, its count with the request minus without, in each pair."""
    deltas = {}
    names = set()
    for without, with_request in pairs:
        names |= set(without["lines"]) | set(with_request["lines"])
    for name in names:
        lines = set()
        for without, with_request in pairs:
            lines |= set(without["lines"].get(name, {})) | set(with_request["lines"].get(name, {}))
        for line in lines:
            deltas[(name, line)] = tuple(
                b["lines"].get(name, {}).get(line, 0) - a["lines"].get(name, {}).get(line, 0)
                for a, b in pairs)
    return deltas


def steady(delta):
    """The same non-zero difference in every pair."""
    return delta[0] != 0 and all(d == delta[0] for d in delta)


def ran_because(delta, without_counts):
    """The request ran it: the same non-zero difference in every pair, or
    differences of one sign in every pair each larger than the spread of the
    counts without the request (a poll loop that turns once more or less).
    A timer's count goes with the run's length: its differences change sign
    or stay within the runs' own spread."""
    if steady(delta):
        return True
    spread = max(without_counts) - min(without_counts)
    return (all(d > 0 for d in delta) or all(d < 0 for d in delta)) and min(
        abs(d) for d in delta) > spread


def describe(runs, key):
    for run in runs:
        slot = run["functions"].get(key)
        if slot:
            return slot["name"], slot["line"]
    return key.split("\t", 1)[1], 0


def diff(source_dir, paths):
    if len(paths) < 2 or len(paths) % 2:
        sys.exit("diff needs pairs of runs: WITHOUT WITH [WITHOUT WITH ...]")
    runs = [load(path) for path in paths]
    pairs = list(zip(runs[0::2], runs[1::2]))
    deltas = function_deltas(pairs)
    crossed = {key for key, delta in deltas.items()
               if ran_because(delta, [count_of(a, key) for a, _ in pairs])}
    varying = {key for key in crossed if not steady(deltas[key])}
    noise = {key for key, delta in deltas.items() if any(delta) and key not in crossed}
    lines = line_deltas(pairs)
    line_files = {
        name for (name, line), delta in lines.items()
        if ran_because(delta, [a["lines"].get(name, {}).get(line, 0) for a, _ in pairs])}

    by_file = {}
    for key in crossed:
        by_file.setdefault(key.split("\t", 1)[0], []).append(key)
    files = line_files | set(by_file)
    definitions = {(key.split("\t", 1)[0], describe(runs, key)[1]) for key in crossed}
    print(f"source tree: {source_dir}")
    print(f"pairs of runs: {len(pairs)}")
    print(f"files crossed: {len(files)} (by line counts {len(line_files)},"
          f" by function counts {len(by_file)})")
    for name in sorted(line_files - set(by_file)):
        print(f"  by line counts only: {name}")
    for name in sorted(set(by_file) - line_files):
        print(f"  by function counts only: {name}")
    print(f"functions crossed: {len(crossed)} ({len(definitions)} definitions by file and"
          " line: template instances and constructor/destructor variants taken as one)")
    print(f"of them differing by unlike numbers in each pair (loops that turn more or less): {len(varying)}")
    for key in sorted(varying):
        name, line = describe(runs, key)
        print(f"  {key.split(chr(9))[0]}:{line} {name}  (with - without: {deltas[key]})")
    print(f"left out, differing but not clearly because of the request (timers): {len(noise)}")
    for key in sorted(noise):
        name, line = describe(runs, key)
        print(f"  {key.split(chr(9))[0]}:{line} {name}  (with - without: {deltas[key]})")
    print()
    for name in sorted(files):
        keys = sorted(by_file.get(name, []), key=lambda key: describe(runs, key)[1])
        print(f"{name} ({len(keys)} functions)")
        for key in keys:
            function, line = describe(runs, key)
            counts = " ".join(f"{count_of(a, key)}->{count_of(b, key)}" for a, b in pairs)
            print(f"    {line:5d} {function}  ({counts})")


def main(argv):
    if len(argv) >= 5 and argv[1] == "collect":
        collect(argv[2], argv[3], argv[4])
    elif len(argv) >= 5 and argv[1] == "diff":
        diff(argv[2], argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
