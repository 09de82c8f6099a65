#!/usr/bin/env python3
"""Checks the guide's lists of the members that take path texts against the
public headers, as the reference tool read them (its XML output).

The guide ("Which members take a Windows path text") has three tables, one
row per class, each naming members with the parameters concerned:
`OpenPackage(strPackageFile, strBackupFile)` for a function, `folder` for a
field. The tables say which parameters take a full Windows path text, which
take a host path, and which take a path or name relative to something else.

- Every public function parameter and field whose name reads as a path
  (ends in Path, Folder, File, Files, Location, Package, Contents, Local, Network or
  Root, or holds path/folder/location/destination, any letter case) is in
  one of the tables, so a new member cannot leave the guide behind.
- Every public member whose comment says "Windows path" is in one too.
- Every entry names a public member and parameter that exist, so the tables
  hold nothing that went away.

usage: check_path_members.py <XML folder of the reference> <guide.md>
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

PATH_LIKE = re.compile(r"(path|folder|location|destination)|(file|files|fileto|package|contents|local|network|root)$",
                       re.I)
TABLES = {
    "Members that take a Windows path text": "Windows path",
    "Members that take a host path": "host path",
    "Path texts that are not full paths": "relative",
}
ENTRY = re.compile(r"`(~?\w+)(?:\(([^)`]*)\))?`")


def text(node):
    return " ".join("".join(node.itertext()).split()) if node is not None else ""


def owner(compound):
    name = compound.findtext("compoundname")
    name = name.removeprefix("LqsPackage2::")
    return "LqsPackage2" if name == "LqsPackage2" else name


def headers(xml_dir):
    """(class, member, parameter or None) -> is a string, and the members
    whose comment names a Windows path."""
    found = {}
    mentions = set()
    for path in sorted(Path(xml_dir).glob("*.xml")):
        root = ET.parse(path).getroot()
        for compound in root.iter("compounddef"):
            if compound.get("kind") not in ("class", "struct", "namespace"):
                continue
            cls = owner(compound)
            for member in compound.iter("memberdef"):
                if member.get("prot") != "public":
                    continue
                kind = member.get("kind")
                name = member.findtext("name")
                doc = text(member.find("briefdescription")) + " " + text(member.find("detaileddescription"))
                if kind == "function":
                    params = [(p.findtext("declname") or "", text(p.find("type"))) for p in member.findall("param")]
                    strings = [n for n, t in params if "string" in t]
                    for n, _ in params:
                        found[(cls, name, n)] = n in strings
                    if strings and re.search(r"windows path", doc, re.I):
                        mentions.add((cls, name))
                elif kind == "variable":
                    is_string = "string" in text(member.find("type"))
                    found[(cls, name, None)] = is_string
                    if is_string and re.search(r"windows path", doc, re.I):
                        mentions.add((cls, name))
    return found, mentions


def guide_tables(guide):
    """(class, member, parameter or None) -> table, and the rows' errors."""
    listed = {}
    problems = []
    lines = guide.splitlines()
    for heading, table in TABLES.items():
        try:
            start = next(i for i, line in enumerate(lines) if line.strip("# ").strip() == heading)
        except StopIteration:
            problems.append(f'the guide has no heading "{heading}"')
            continue
        rows = 0
        for line in lines[start + 1:]:
            if line.startswith("#"):
                break
            cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
            if len(cells) < 2 or set(cells[0]) <= set("-: ") or cells[0] == "class":
                continue
            named = re.match(r"`([^`]+)`", cells[0])
            if not named:
                problems.append(f"a row below \"{heading}\" names no class: {line}")
                continue
            cls = named.group(1)
            rows += 1
            for member, params in ENTRY.findall(" ".join(cells[1:])):
                names = [p.strip() for p in params.split(",") if p.strip()] if params else [None]
                for param in names:
                    key = (cls, member, param)
                    if key in listed and listed[key] != table:
                        problems.append(f"{cls}::{member} {param} is listed as {listed[key]} and as {table}")
                    listed[key] = table
        if not rows:
            problems.append(f'the table below "{heading}" has no row')
    return listed, problems


def main():
    found, mentions = headers(sys.argv[1])
    listed, problems = guide_tables(Path(sys.argv[2]).read_text())
    if not found:
        problems.append(f"no members in {sys.argv[1]}")
    for key in sorted(listed, key=str):
        if key not in found:
            cls, member, param = key
            what = f"{cls}::{member}" + (f"({param})" if param else "")
            problems.append(f"the guide lists {what}, which is no public member and parameter")
        elif not found[key]:
            problems.append(f"the guide lists {key}, which is not a text")
    for (cls, member, param), is_string in sorted(found.items(), key=str):
        name = param if param is not None else member
        if is_string and PATH_LIKE.search(name) and (cls, member, param) not in listed:
            what = f"{cls}::{member}" + (f"({param})" if param else "")
            problems.append(f"{what} reads as a path but is in none of the guide's tables")
    listed_members = {(cls, member) for cls, member, _ in listed}
    for cls, member in sorted(mentions - listed_members):
        problems.append(f"{cls}::{member} says it takes a Windows path but is in none of the guide's tables")
    for problem in problems:
        print(f"FAIL {problem}")
    print(f"{len(listed)} entries checked against {len(found)} public parameters and fields")
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
