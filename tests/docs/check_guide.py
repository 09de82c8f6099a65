#!/usr/bin/env python3
"""Checks that every C++ code block of docs/guide.md is, line for line, part
of one of the programs in docs/examples/, which the test suite builds and
runs; so the guide shows only code that compiles and works.

usage: check_guide.py <source dir>
"""
import re
import sys
from pathlib import Path


def main():
    root = Path(sys.argv[1])
    guide = (root / "docs" / "guide.md").read_text()
    examples = {p.name: p.read_text() for p in sorted((root / "docs" / "examples").glob("*.cpp"))}
    blocks = re.findall(r"```cpp\n(.*?)```", guide, re.S)
    failures = 0
    for number, block in enumerate(blocks, 1):
        found = [name for name, text in examples.items() if block in text]
        first = block.strip().splitlines()[0] if block.strip() else ""
        if found:
            print(f"ok   block {number} ({first[:50]}) is in {found[0]}")
        else:
            print(f"FAIL block {number} ({first[:50]}) is in none of {', '.join(examples)}")
            failures += 1
    if not blocks:
        print("FAIL the guide has no C++ code block")
        failures += 1
    print(f"{len(blocks) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
