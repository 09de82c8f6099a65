#!/usr/bin/env python3
"""Compiles typelib/LqsPackage2.idl into a type library with widl and reads
it back: the library, every enumeration, interface and class must be there
under its identifier, every interface must hold exactly the members the
description lists, in order, with their invoke kinds and dispatch ids, and
every enumeration exactly the constants, with the values, that both the
description and src/support/Enumerations.h give.

usage: check_tlb.py <widl> <source dir> <work dir> [-I dir]... [-L dir]...
"""
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from read_tlb import TypeLib, TypeLibError  # noqa: E402


def expected(idl):
    """What the description declares: {name: (kind, uuid, members)}."""
    text = re.sub(r"//[^\n]*", "", idl)
    lib = re.search(r"\[\s*uuid\(([0-9A-Fa-f-]+)\),\s*version\(([\d.]+)\)[^\]]*\]\s*library\s+(\w+)", text)
    types = {}
    for m in re.finditer(r"\[([^\[\]]*)\]\s*enum\s+(\w+)", text):
        types[m.group(2)] = ("enum", uuid_of(m.group(1)), [])
    for m in re.finditer(r"\[([^\[\]]*)\]\s*coclass\s+(\w+)", text):
        types[m.group(2)] = ("coclass", uuid_of(m.group(1)), [])
    for m in re.finditer(r"\[([^\[\]]*)\]\s*interface\s+(\w+)\s*:\s*IDispatch\s*\{(.*?)\n\s*\};",
                         text, re.S):
        members = []
        for attrs, name in re.findall(r"\[([^\]]*)\]\s*HRESULT\s+(\w+)\s*\(", m.group(3)):
            kind = next((k for k in ("propputref", "propput", "propget") if re.search(rf"\b{k}\b", attrs)),
                        "method")
            memid = int(re.search(r"\bid\((-?\d+)\)", attrs).group(1))
            members.append((kind, name, memid))
        # A dual interface is stored as its dispatch interface.
        types[m.group(2)] = ("dispatch", uuid_of(m.group(1)), members)
    return lib, types


def enum_constants(text, pattern):
    text = re.sub(r"//[^\n]*", "", text)
    return {m.group(1): re.findall(r"(\w+)\s*=\s*(-?\d+)", m.group(2))
            for m in re.finditer(pattern, text, re.S)}


def idl_enums(text):
    """{enumeration: [(constant, value text)]} of a type library description."""
    return enum_constants(text, r"enum\s+(\w+)\s*\{(.*?)\}")


def header_enums(text):
    """The same, of a C++ header's enumerations with a 32-bit underlying type."""
    return enum_constants(text, r"enum\s+(\w+)\s*:\s*std::int32_t\s*\{(.*?)\};")


def uuid_of(attrs):
    found = re.search(r"uuid\(([0-9A-Fa-f-]+)\)", attrs)
    return found.group(1).upper() if found else None


def main():
    widl, source, work = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    idl_path = source / "typelib" / "LqsPackage2.idl"
    work.mkdir(parents=True, exist_ok=True)
    tlb = work / "LqsPackage2.tlb"
    tlb.unlink(missing_ok=True)
    run = subprocess.run([widl, *sys.argv[4:], "-t", "-o", str(tlb), str(idl_path)],
                         capture_output=True, text=True)
    if run.returncode != 0 or not tlb.exists():
        print(f"FAIL widl did not compile {idl_path.name} (exit {run.returncode}):\n{run.stderr}")
        return 1
    try:
        lib = TypeLib(tlb.read_bytes())
        have = {t["name"]: (t["kind"], t["uuid"], t["members"]) for t in lib.types()}
    except TypeLibError as e:
        print(f"FAIL {tlb.name} cannot be read: {e}")
        return 1

    lib_match, want = expected(idl_path.read_text())
    lib_uuid, lib_version, lib_name = lib_match.groups()
    failures = 0
    got = (lib.lib_name, lib.lib_uuid, f"{lib.version[0]}.{lib.version[1]}")
    if got != (lib_name, lib_uuid.upper(), lib_version):
        print(f"FAIL library: typelib {got}, description {(lib_name, lib_uuid, lib_version)}")
        failures += 1
    for name, (kind, guid, members) in want.items():
        if have.get(name) != (kind, guid, members):
            print(f"FAIL {name}:\n  description: {(kind, guid, members)}\n  typelib:     {have.get(name)}")
            failures += 1
        else:
            print(f"ok   {kind} {name}: {len(members)} members")
    constants = {t["name"]: [(n, str(v)) for n, v in t["constants"]] for t in lib.types()
                 if t["kind"] == "enum"}
    described = idl_enums(idl_path.read_text())
    cpp_enums = header_enums((source / "src/support/Enumerations.h").read_text())
    for name, values in described.items():
        if constants.get(name) != values or cpp_enums.get(name) != values:
            print(f"FAIL {name} values:\n  description: {values}\n  typelib:     "
                  f"{constants.get(name)}\n  header:      {cpp_enums.get(name)}")
            failures += 1
        else:
            print(f"ok   enum {name}: {len(values)} values")
    for name in sorted(set(have) - set(want)):
        print(f"FAIL {name}: in the type library but not in the description")
        failures += 1
    print(f"{len(want) + len(described) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
