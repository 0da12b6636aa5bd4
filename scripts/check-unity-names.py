#!/usr/bin/env python3
"""Finds file-local names that two files of one build target define.

The build compiles each target's sources in batches (a unity build), so a
name defined in an anonymous namespace, or static at namespace scope, in two
files of one target stops the build or, worse, makes one file call the
other's function. This reads the sources as text (top-level declarations of
anonymous namespaces only) and prints every name defined in two files of one
folder that CMake turns into one target, so the clash is found before a
compiler meets it. Exits 1 when there is any.
"""
import collections
import pathlib
import re
import subprocess
import sys

DEFINITION = re.compile(
    r'^(?:template\s*<[^>]*>\s*)?'
    r'(?:(?:static|inline|constexpr|const|consteval|constinit|\[\[\w+\]\])\s+)*'
    r'(?:(?:struct|class|enum(?:\s+class)?|union)\s+(?P<type>\w+)'
    r'|using\s+(?P<alias>\w+)\s*='
    r'|[\w:<>,\s\*&]+?[\s\*&](?P<name>\w+)\s*(?:\(|=|\{|\[|;))')


# Folders whose every file is a target of its own (fake peers, tools,
# benchmarks, fuzz harnesses).
SINGLE_FILE_TARGETS = ("tests/fakes", "tests/tools", "tests/fuzz", "bench")


def target_of(path):
    """What the file is compiled with: its folder (a source folder, a test
    folder, or a test folder's end_to_end part), or the file alone."""
    if str(path).startswith(SINGLE_FILE_TARGETS):
        return str(path)
    return str(path.parent)


def without_literals(text):
    """The text with comments, string and character literals (raw strings
    too) emptied, line breaks kept, so braces can be counted."""
    pattern = re.compile(r'R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)"'
                         r'|"(?:\\.|[^"\\\n])*"'
                         r"|'(?:\\.|[^'\\\n])*'"
                         r'|//[^\n]*'
                         r'|/\*(?:.|\n)*?\*/')
    return pattern.sub(lambda match: '""' + "\n" * match.group(0).count("\n"), text)


def local_names(text):
    """Names declared at the top level of anonymous namespaces, and static
    functions and variables at namespace scope."""
    names = set()
    depth = 0
    anonymous_at = []
    for line in without_literals(text).splitlines():
        stripped = line.strip()
        if stripped.startswith("#"):
            continue
        # Namespace aliases and using-directives may be repeated.
        skip = stripped.startswith(("namespace ", "using namespace ")) and not re.match(r'^namespace\s*\{', stripped)
        opened_anonymous = re.match(r'^namespace\s*\{', stripped) is not None
        inside = bool(anonymous_at) and depth == anonymous_at[-1] + 1
        if inside and not skip and not line.startswith((" ", "\t", "}")):
            match = DEFINITION.match(stripped)
            if match:
                name = match.group("type") or match.group("alias") or match.group("name")
                if name and name != "operator":
                    names.add(name)
        elif depth == 0 and not skip and stripped.startswith("static ") and "(" in stripped:
            match = DEFINITION.match(stripped)
            if match and match.group("name"):
                names.add(match.group("name"))
        for char in line:
            if char == "{":
                depth += 1
            elif char == "}":
                depth -= 1
                if anonymous_at and depth == anonymous_at[-1]:
                    anonymous_at.pop()
        if opened_anonymous:
            anonymous_at.append(depth - 1)
    return names


def main():
    top = pathlib.Path(__file__).resolve().parent.parent
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "--deduplicate", "*.cpp"],
                            cwd=top, check=True, capture_output=True, text=True).stdout.split()
    by_target = collections.defaultdict(lambda: collections.defaultdict(list))
    for path in listed:
        file = top / path
        if not file.is_file():
            continue
        for name in local_names(file.read_text(errors="replace")):
            by_target[target_of(pathlib.Path(path))][name].append(path)
    faults = []
    for target, names in sorted(by_target.items()):
        for name, paths in sorted(names.items()):
            if len(paths) > 1:
                faults.append(f"{target}: '{name}' is file-local in {', '.join(sorted(paths))}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"unity names: {len(faults)} file-local name(s) defined twice in one target")
        return 1
    print("unity names: every file-local name is unique within its target")
    return 0


if __name__ == "__main__":
    sys.exit(main())
