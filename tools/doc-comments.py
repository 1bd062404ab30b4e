#!/usr/bin/env python3
"""Turns the plain comments of the public headers into Doxygen doc comments.

    tools/doc-comments.py [--check] [header ...]

With no header named, it works on every crates/*/include/**/*.hpp (and
*.hpp.in). In each header:

- a block of `//` lines directly above a declaration at namespace or class
  scope becomes `///` lines (the declaration's doc comment);
- a `// ...` after a member or an enumerator on its line becomes `///< ...`;
- the header's first comment, when it stands above the includes rather than
  a declaration, becomes the file's doc comment (`/// @file`).

Comments inside function bodies, comments set apart by a blank line, tool
directives (NOLINT, clang-format) and `}  // namespace` stay as they are. Doc
comments are left alone, so running it again changes nothing. Changed files
are passed to clang-format-19 (or $CLANG_FORMAT), when it is installed, since
longer comments may need rewrapping. --check changes nothing and exits 1 when
a file would change.
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

PLAIN_COMMENT = re.compile(r"^(\s*)//(?![/!])(.*)$")
TRAILING_COMMENT = re.compile(r"^(?P<code>.*?[;,])(?P<gap>\s+)//(?![/!<])(?P<text>.*)$")
DIRECTIVE = re.compile(r"NOLINT|clang-format|IWYU|^\s*namespace\b")
SCOPE_OPENER = re.compile(r"\b(namespace|class|struct|union|enum)\b[^;()]*$")


def code_part(line):
    """The line without its comment or string and character literals."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])*'", "''", line)
    return line.split("//", 1)[0]


def declaration_scopes(lines):
    """For each line, whether it starts at namespace or class scope (not in a
    function body, a lambda or an initializer)."""
    stack = []  # True for a namespace/class/enum brace, False for any other
    statement = ""  # the code since the last ';', '{' or '}'
    scopes = []
    for line in lines:
        scopes.append(all(stack))
        if line.lstrip().startswith("#"):
            continue
        for char in code_part(line):
            if char == "{":
                stack.append(bool(SCOPE_OPENER.search(statement)) and all(stack))
                statement = ""
            elif char == "}":
                if stack:
                    stack.pop()
                statement = ""
            elif char == ";":
                statement = ""
            else:
                statement += char
        statement += " "
    return scopes


def convert(text):
    lines = text.split("\n")
    scopes = declaration_scopes(lines)
    has_file_doc = any(line.strip().startswith("/// @file") for line in lines)
    seen_declaration = False
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        match = PLAIN_COMMENT.match(line)
        if match and scopes[i]:
            # A block of plain comment lines and what follows it.
            end = i
            while end < len(lines) and PLAIN_COMMENT.match(lines[end]):
                end += 1
            block = lines[i:end]
            following = lines[end].strip() if end < len(lines) else ""
            directive = all(DIRECTIVE.search(PLAIN_COMMENT.match(b).group(2)) for b in block)
            if directive:
                out.extend(block)
            elif following and not following.startswith(("#", "}")):
                # Tool directives among the lines stay plain comments.
                for b in block:
                    plain = DIRECTIVE.search(PLAIN_COMMENT.match(b).group(2))
                    out.append(b if plain else re.sub(r"^(\s*)//", r"\1///", b))
            elif not has_file_doc and not seen_declaration and (
                not following or following.startswith("#include")
            ):
                indent = PLAIN_COMMENT.match(block[0]).group(1)
                out.append(indent + "/// @file")
                out.extend(re.sub(r"^(\s*)//", r"\1///", b) for b in block)
                has_file_doc = True
            else:
                out.extend(block)
            i = end
            continue
        stripped = line.strip()
        if stripped and not stripped.startswith(("#", "//")):
            seen_declaration = True
        trailing = TRAILING_COMMENT.match(line)
        if (
            trailing
            and scopes[i]
            and not stripped.startswith("}")
            and not DIRECTIVE.search(trailing.group("text"))
        ):
            line = f"{trailing.group('code')}{trailing.group('gap')}///<{trailing.group('text')}"
        out.append(line)
        i += 1
    return "\n".join(out)


def headers(named):
    if named:
        return [pathlib.Path(name).resolve() for name in named]
    found = []
    for include in sorted(ROOT.glob("crates/*/include")):
        found += sorted(include.rglob("*.hpp")) + sorted(include.rglob("*.hpp.in"))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true", help="change nothing; exit 1 on a change")
    parser.add_argument("headers", nargs="*")
    args = parser.parse_args()

    changed = []
    for path in headers(args.headers):
        text = path.read_text()
        converted = convert(text)
        if converted != text:
            changed.append(path)
            if not args.check:
                path.write_text(converted)
    for path in changed:
        print(("would change " if args.check else "changed ") + str(path.relative_to(ROOT)))
    if args.check:
        return 1 if changed else 0

    clang_format = os.environ.get("CLANG_FORMAT", "clang-format-19")
    formattable = [str(path) for path in changed if path.suffix == ".hpp"]
    if formattable and shutil.which(clang_format):
        subprocess.run([clang_format, "-i", *formattable], check=True)
    elif formattable:
        print(f"{clang_format} not found: run it over the changed headers", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
