#!/usr/bin/env python3
"""Checks that the type library description lists, for every public class,
exactly the members of the class's public section, in the same order.

IDL member -> C++ name: a propget or method X is X(), a propput or propputref
X is SetX(). Consecutive overloads of one name count once.
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]

# IDL interface -> (header, C++ class)
CLASSES = {
    "_PackageErrors": ("src/support/PackageErrors.h", "PackageErrors"),
    "_Package": ("src/package/Package.h", "Package"),
    "_PackageContainers": ("src/containers/PackageContainers.h", "PackageContainers"),
    "_PackageContainer": ("src/containers/PackageContainer.h", "PackageContainer"),
    "_Files": ("src/files/Files.h", "Files"),
    "IFile": ("src/files/IFile.h", "IFile"),
    "_RealFiles": ("src/files/RealFiles.h", "RealFiles"),
    "_RealFile": ("src/files/RealFile.h", "RealFile"),
    "_clsDescriptor": ("src/files/clsDescriptor.h", "clsDescriptor"),
}
# Public C++ members that are not automation members: factories and the
# range-for support of the collections.
CPP_ONLY = {"Create", "begin", "end"}


def collapse(names):
    out = []
    for n in names:
        if not out or out[-1] != n:
            out.append(n)
    return out


def idl_members(text):
    interfaces = {}
    for m in re.finditer(r"interface\s+(\w+)\s*:\s*IDispatch\s*\{(.*?)\n\s*\};", text, re.S):
        names = []
        for attrs, name in re.findall(r"\[([^\]]*)\]\s*HRESULT\s+(\w+)\s*\(", m.group(2)):
            setter = re.search(r"\bpropput(ref)?\b", attrs)
            names.append("Set" + name if setter else name)
        interfaces[m.group(1)] = collapse(names)
    return interfaces


def public_members(header, cls):
    text = re.sub(r"//[^\n]*", "", (ROOT / header).read_text())
    m = re.search(r"\bclass\s+(?:\w+\s+)?" + cls + r"\b[^;{]*\{", text)
    if not m:
        raise SystemExit(f"{header}: class {cls} not found")
    depth, i, body_start = 1, m.end(), m.end()
    while depth:
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    body = text[body_start:i - 1]
    names, section = [], "private"
    for part in re.split(r"\b(public|protected|private)\s*:", body):
        if part in ("public", "protected", "private"):
            section = part
            continue
        if section != "public":
            continue
        # Drop inline function bodies so that calls inside them do not count.
        flat, depth = [], 0
        for ch in part:
            if ch == "{":
                depth += 1
            elif ch == "}":
                depth -= 1
                if depth == 0:
                    flat.append(";")
            elif depth == 0:
                flat.append(ch)
        for decl in "".join(flat).split(";"):
            found = re.search(r"(~?\b\w+)\s*\(", decl)
            if not found:
                continue
            name = found.group(1)
            if name in (cls, "~" + cls) or name.startswith("operator"):
                continue
            names.append(name)
    return collapse(names)


def main():
    idl = idl_members((ROOT / "typelib/LqsPackage2.idl").read_text())
    failures = 0
    for iface, (header, cls) in CLASSES.items():
        if iface not in idl:
            print(f"FAIL {iface}: missing from typelib/LqsPackage2.idl")
            failures += 1
            continue
        want = idl[iface]
        have = [n for n in public_members(header, cls) if n not in CPP_ONLY]
        if want != have:
            print(f"FAIL {iface} vs {header}:\n  typelib: {want}\n  header:  {have}")
            failures += 1
        else:
            print(f"ok   {iface}: {len(want)} members")
    print(f"{len(CLASSES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
