#!/usr/bin/env python3
"""Checks a generated (or installed) HTML reference: it has its main page,
the guide as a page that the main page links to, an example page for each
program of docs/examples, a page for each public header, classes that name
their header as a host includes it (<LqsPackage2/X.h>), and nothing meant
for the library's own developers: no "Internal:" text, no member marked
"not for hosts", no page or mention of an internal header, no
implementation file named (only the examples' .cpp names appear), and no
folder of the machine that built it; and no brief description that the
reference tool cut inside a quotation or began with a group heading.

usage: check_reference.py <html folder> <source dir> [folder that must not appear...]
"""
import re
import sys
from pathlib import Path


def header_marker(path):
    lines = path.read_text(errors="replace").splitlines()
    return lines[1] if len(lines) > 1 else ""


def main():
    html = Path(sys.argv[1])
    source = Path(sys.argv[2])
    machine_folders = [source.as_posix()] + sys.argv[3:]
    problems = []

    def need(page, why):
        if not (html / page).is_file():
            problems.append(f"no {page} ({why})")
            return ""
        return (html / page).read_text(errors="replace")

    index = need("index.html", "the main page")
    guide = need("guide.html", "the guide")
    if index and 'href="guide.html"' not in index:
        problems.append("the main page does not link to the guide")
    if guide and "LqsPackage2 for hosts" not in guide:
        problems.append("guide.html is not the guide")

    examples = sorted(p.name for p in (source / "docs" / "examples").glob("*.cpp"))
    listing = need("examples.html", "the list of examples")
    for name in examples:
        page = name.replace(".", "_8") + "-example.html"
        text = need(page, f"the example page of {name}")
        if text and "int main(" not in re.sub(r"<[^>]+>", "", text):
            problems.append(f"{page} does not show the program")
        for linking, text_of in (("examples.html", listing), ("the main page", index)):
            if text_of and f'href="{page}"' not in text_of:
                problems.append(f"{linking} does not link to {page}")
        if text and 'href="guide.html"' not in text:
            problems.append(f"{page} does not link to the guide")

    headers = [p for p in source.rglob("*.h") if "build" not in p.relative_to(source).parts[:1]]
    public = sorted(p.name for p in headers if header_marker(p).startswith("// Public:"))
    internal = sorted(p.name for p in headers if header_marker(p).startswith("// Internal:"))
    for name in public:
        need(name.replace(".", "_8") + ".html", f"the page of {name}")
    if not public or not internal:
        problems.append(f"found {len(public)} public and {len(internal)} internal headers below {source}")

    allowed_cpp = set(examples)
    internal_names = re.compile(r"\b(" + "|".join(re.escape(n) for n in internal) + r")\b") if internal else None
    files = sorted(p for p in html.rglob("*") if p.is_file() and p.suffix in (".html", ".js", ".css"))
    for path in files:
        text = path.read_text(errors="replace")
        where = path.relative_to(html)
        if "Internal:" in text:
            problems.append(f'{where} holds "Internal:"')
        for folder in machine_folders:
            if folder and folder in text:
                problems.append(f"{where} names the folder {folder}")
        if internal_names and (found := internal_names.search(text)):
            problems.append(f"{where} names the internal header {found.group(1)}")
        if path.suffix == ".html":
            for name in set(re.findall(r"\b\w+\.cpp\b", re.sub(r"<[^>]+>", " ", text))) - allowed_cpp:
                problems.append(f"{where} names the implementation file {name}")
        if path.suffix == ".html":
            # A brief that the reference tool ended early: the detail then
            # opens with the rest of a quotation ("5.5." | " and the build
            # revision"), or a group heading ("--- Existence ---") was read
            # as the start of a member's comment.
            for rest in re.findall(r"</p>\s*<p >(?:&quot;|\")[ ,.;:)]([^<]{0,40})", text):
                problems.append(f"{where}: a brief ends inside a quotation, before \"{rest}\"")
            for brief in re.findall(r'<td class="mdescRight">\s*(?:&mdash;|&#8212;|\u2014|---)([^<]{0,40})', text):
                problems.append(f"{where}: a heading is read as a brief: {brief}")
            if "not for hosts" in text:
                problems.append(f'{where} shows a member "not for hosts"')
        if path.name.startswith(("class", "struct")) and path.suffix == ".html" and "-members" not in path.name:
            for include in re.findall(r"#include &lt;([^&]*)&gt;", text):
                if not include.startswith("LqsPackage2/"):
                    problems.append(f"{where} says #include <{include}>, not as a host includes it")
        if re.search(r"_8h(-source)?\.html$", path.name) and path.name.split("_8h")[0] + ".h" in internal:
            problems.append(f"{where} is a page of an internal header")

    for problem in problems:
        print(f"FAIL {problem}")
    print(f"checked {len(files)} files of {html}: {len(examples)} examples, {len(public)} public headers")
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
