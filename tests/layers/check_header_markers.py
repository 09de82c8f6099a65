#!/usr/bin/env python3
"""Checks that every header of the library says on its second line whether a
host sees it: "// Public: installed as <LqsPackage2/X.h>" for the headers that
cmake/LqsPublicHeaders.cmake lists, "// Internal: ..." for every other one.

usage: check_header_markers.py <source dir>
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
LAYERS = ("src", "platform", "lqsdb")
# Headers whose marker is still to come; none. A debt, not a way round.
PENDING = ()


def public_headers():
    text = (ROOT / "cmake" / "LqsPublicHeaders.cmake").read_text()
    m = re.search(r"set\(LQS_PUBLIC_HEADERS(.*?)\)", text, re.S)
    if not m:
        raise SystemExit("cmake/LqsPublicHeaders.cmake: no set(LQS_PUBLIC_HEADERS ...)")
    return set(m.group(1).split())


def main():
    public = public_headers()
    failures = []
    for name in sorted(public):
        if not (ROOT / name).is_file():
            failures.append(f"{name}: listed as public but missing")
    for layer in LAYERS:
        for header in sorted((ROOT / layer).rglob("*.h")):
            rel = header.relative_to(ROOT).as_posix()
            if rel.startswith(PENDING):
                continue
            lines = header.read_text(encoding="utf-8").split("\n")
            marker = lines[1] if len(lines) > 1 else ""
            if rel in public:
                want = f"// Public: installed as <LqsPackage2/{header.name}>"
                if marker != want:
                    failures.append(f"{rel}:2: public header; expected {want!r}, found {marker!r}")
            elif not marker.startswith("// Internal: ") or len(marker) <= len("// Internal: "):
                failures.append(f"{rel}:2: internal header; expected '// Internal: <why>', "
                                f"found {marker!r}")
    for failure in failures:
        print("FAIL " + failure)
    if failures:
        return 1
    print("every header says whether it is installed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
