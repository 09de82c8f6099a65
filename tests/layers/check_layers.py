#!/usr/bin/env python3
"""Fails, naming file and line, on every include that breaks the layers.

Dependencies point downwards only. The table below is the one DESIGN.md
gives; a layer may always include its own headers. Run as

    check_layers.py <source root> [--allow <file>:<header>]...
                                             check the tree
    check_layers.py <source root> --table    print the table
    check_layers.py --self-test              plants breaks in a scratch tree

The build reads the table from here (cmake/LqsLayers.cmake), and passes the
includes it lets through for now as --allow; an allowance that no longer
covers a break is named too, so that it goes once its include is gone.
"""

import re
import sys
from pathlib import Path

PLATFORM_BASE = ["platform/automation", "platform/filesystem", "platform/prompt", "platform/progress"]

# layer -> the layers below it that it may include.
RULES = {
    "src/package": ["src/containers", "src/files", "src/support", "src/external"] + PLATFORM_BASE,
    "src/containers": ["src/files", "src/support", "src/external"] + PLATFORM_BASE,
    "src/files": ["src/support", "src/external"] + PLATFORM_BASE,
    "src/support": ["src/external"] + PLATFORM_BASE,
    "src/external": ["platform/automation", "platform/filesystem", "platform/progress"],
    "platform/xml": ["src/external", "platform/automation", "platform/filesystem", "platform/progress"],
    "platform/archive": ["src/external", "platform/automation", "platform/filesystem", "platform/progress"],
    "platform/guard": ["src/external", "platform/automation", "platform/filesystem", "platform/progress"],
    "platform/filetypes": ["src/external", "platform/automation", "platform/filesystem", "platform/progress"],
    "lqsdb": ["src/external", "platform/automation", "platform/filesystem", "platform/progress"],
    "platform/filesystem": ["platform/automation"],
    "platform/prompt": ["platform/automation"],
    "platform/progress": ["platform/automation"],
    "platform/automation": [],
}

# Folders of the repository that include files by their path from its root.
# What sits beside the library (tools, tests, benchmarks, fuzz targets, the
# Python module, the examples) may include the library but never the other
# way round.
OUTSIDE = ["tools", "tests", "bench", "fuzz", "python", "docs", "examples"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".inc"}


def layer_of(relative: str):
    """The layer that a repository path belongs to, or None."""
    for layer in sorted(RULES, key=len, reverse=True):
        if relative == layer or relative.startswith(layer + "/"):
            return layer
    top = relative.split("/", 1)[0]
    if top in OUTSIDE:
        return top
    return None


def check(root: Path, allowed=()):
    problems = []
    unused = set(allowed)
    for layer in RULES:
        folder = root / layer
        if not folder.is_dir():
            problems.append(f"{layer}: the layer's folder is missing")
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            with path.open(encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if "/" not in target:
                        continue  # beside the file itself
                    target_layer = layer_of(target)
                    if target_layer is None:
                        problems.append(f"{relative}:{number}: includes \"{target}\", "
                                        "which is in no layer of the table")
                        continue
                    if target_layer == layer or target_layer in RULES[layer]:
                        continue
                    if (relative, target) in allowed:
                        unused.discard((relative, target))
                        print(f"{relative}:{number}: includes \"{target}\" ({target_layer}), "
                              "allowed for now")
                        continue
                    if target_layer in OUTSIDE:
                        why = f"the library never includes {target_layer}/"
                    else:
                        why = f"{layer} may include only " + (", ".join(RULES[layer]) or
                                                              "the standard library")
                    problems.append(f"{relative}:{number}: includes \"{target}\" ({target_layer}): {why}")
    for relative, target in sorted(unused):
        problems.append(f"{relative}: allowed to include \"{target}\", but breaks no layer by it: "
                        "remove the exception (cmake/LqsLayers.cmake)")
    return problems


def self_test():
    """The check finds what is planted, and only that."""
    import tempfile
    planted = {
        "src/containers/A.cpp": ['#include "src/package/Package.h"', '#include "src/files/IFile.h"'],
        "platform/automation/B.cpp": ['#include "platform/filesystem/FileSystem.h"'],
        "platform/guard/C.cpp": ['#include "src/support/modGeneral.h"', '#include "src/external/LqsGuard.h"'],
        "lqsdb/D.cpp": ['#include "tools/korvel/Json.h"', '#include "lqsdb/Store.h"', '#include "D.h"'],
        "src/external/E.h": ['#include "platform/prompt/Prompt.h"'],
    }
    expected = {"src/containers/A.cpp:1", "platform/automation/B.cpp:1", "platform/guard/C.cpp:1",
                "lqsdb/D.cpp:1", "src/external/E.h:1"}
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch)
        for layer in RULES:
            (root / layer).mkdir(parents=True, exist_ok=True)
        for name, lines in planted.items():
            (root / name).write_text("\n".join(lines) + "\n", encoding="utf-8")
        found = {problem.split(": ", 1)[0] for problem in check(root)}
        # An allowance covers its one include; one that covers no break is
        # named, whether its include is gone or keeps the layers anyway.
        allowed = {("src/containers/A.cpp", "src/package/Package.h"),
                   ("src/containers/A.cpp", "src/files/IFile.h"),
                   ("platform/xml/Gone.cpp", "src/package/Package.h")}
        found_allowed = {problem.split(": ", 1)[0] for problem in check(root, allowed)}
    expected_allowed = expected - {"src/containers/A.cpp:1"} | {"src/containers/A.cpp",
                                                                 "platform/xml/Gone.cpp"}
    if found != expected or found_allowed != expected_allowed:
        print(f"check_layers self-test: found {sorted(found)}, expected {sorted(expected)}; "
              f"with allowances found {sorted(found_allowed)}, expected {sorted(expected_allowed)}")
        return 1
    print("check_layers self-test: every planted include and stale allowance was named, nothing else")
    return 0


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = Path(argv[1])
    if "--table" in argv[2:]:
        for layer, allowed in RULES.items():
            print(f"{layer}: {', '.join(allowed) or '(the standard library)'}")
        return 0
    allowed = set()
    rest = argv[2:]
    while rest:
        if rest[0] != "--allow" or len(rest) < 2 or ":" not in rest[1]:
            print(__doc__.strip(), file=sys.stderr)
            return 2
        allowed.add(tuple(rest[1].split(":", 1)))
        rest = rest[2:]
    problems = check(root, allowed)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} problem(s) with the layers", file=sys.stderr)
        return 1
    print("check_layers: every include keeps the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
