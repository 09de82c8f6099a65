#!/usr/bin/env python3
"""Checks a package file with the standard library's zipfile module.

usage: check_package.py <package> <entry>... -- <container entry>=<folder>...

The package must hold exactly the given entries, in that order. Each named
container archive must hold exactly the files below its folder, under their
paths relative to it ("/" separated), with the same bytes. Prints OK, or
each difference found, and exits 1 on a difference.
"""
import io
import os
import sys
import zipfile


def files_below(folder):
    found = {}
    for root, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = path
    return found


def main(argv):
    split = argv.index("--")
    package, entries, containers = argv[1], argv[2:split], argv[split + 1:]
    problems = []
    with zipfile.ZipFile(package) as outer:
        names = outer.namelist()
        if names != entries:
            problems.append("package entries %r, expected %r" % (names, entries))
        bad = outer.testzip()
        if bad is not None:
            problems.append("package entry %s fails its CRC check" % bad)
        for pair in containers:
            entry, folder = pair.split("=", 1)
            if entry not in names:
                continue
            expected = files_below(folder)
            with zipfile.ZipFile(io.BytesIO(outer.read(entry))) as inner:
                members = inner.namelist()
                if sorted(members) != sorted(expected):
                    problems.append("%s holds %r, expected %r" % (entry, sorted(members), sorted(expected)))
                    continue
                for member in members:
                    with open(expected[member], "rb") as source:
                        if inner.read(member) != source.read():
                            problems.append("%s: %s differs from %s" % (entry, member, expected[member]))
    print("\n".join(problems) if problems else "OK")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
