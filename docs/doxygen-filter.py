#!/usr/bin/env python3
"""Input filter of the reference: turns the plain comments of a public
header into documentation comments, so that the headers keep one comment
style and every comment a reader sees there is also in the reference.

- the comment block at the top of a header documents the file;
- a comment line before a declaration documents that declaration;
- a comment after a declaration on its line documents that declaration;
- separator and heading lines ("// ---- ...", "// --- Existence ---"),
  comments after a closing brace and linter marks ("// NOLINT...") are
  dropped;
- a declaration whose comment ends "not for hosts" is left out, comment and
  all: it is public only for the library's own components;
- a maintainers' note in a comment ("Where the members live: Package.cpp
  holds ...", up to the next "Label:" line or the comment's end) is left
  out: it tells where the implementation is, which a host has no use for.
Characters the reference tool would read as markup are escaped, so the text
appears as written. Line numbers are kept.

A Markdown file (the guide) passes unchanged but for its title, which gets
the page name the reference links to ("guide", from the file's name), so
that the name holds no folder of the machine that built it, and for quotes
inside code spans, which the reference tool would take as the start of a
quoted text running past the span's end.

The "// Public: installed as ..." marker on a header's second line is for
the build; it is dropped, so the file's description starts with what the
header holds. The comment of each class names the header as a host
includes it (<LqsPackage2/Package.h>) rather than by its bare name.
"""
import re
import sys

MARKUP = re.compile(r"([\\@<>&#%$])")
OWN_LINE = re.compile(r"^(\s*)//(?!/)\s?(.*)$")
TRAILING = re.compile(r"^([^\"/]*[;,])\s*//(?!/)\s?(.*)$")
AFTER_BRACE = re.compile(r"^(\s*}[^\"/]*?)\s*//.*$")
NOT_FOR_HOSTS = re.compile(r"not for hosts\.?\s*$")
MAINTAINERS_NOTE = re.compile(r"^Where the members live:")
LABEL = re.compile(r"^[A-Z][a-z]+( [a-z]+)*:")
CLASS_DEFINITION = re.compile(r"^\s*(class|struct)\s+(LQS_API\s+)?\w+(\s+final)?\s*(:[^;{]*)?(\{\s*\};|\{)?\s*$")
CODE_SPAN = re.compile(r"`[^`]*`")


def escape(text):
    # Quotes are escaped as well: the reference tool shows quoted text raw
    # but reads a backslash before a quote as an escape, which would pair
    # the quotes of Windows paths ("\\server\share\") wrongly. An entity
    # (&quot;) would do for that, but a period before it ends the brief
    # description there ("5.5." and the build revision).
    return MARKUP.sub(r"\\\1", text).replace('"', '\\"')


def hidden_declarations(lines):
    """(first, last) line indices of each comment that ends "not for hosts"
    and the declaration below it."""
    spans = []
    for i, line in enumerate(lines[:-1]):
        own = OWN_LINE.match(line)
        if not own or not NOT_FOR_HOSTS.search(own.group(2)) or OWN_LINE.match(lines[i + 1]):
            continue
        first = i
        while first > 0 and OWN_LINE.match(lines[first - 1]):
            first -= 1
        last = i + 1
        while last < len(lines) - 1 and not re.search(r"[;}]\s*(//.*)?$", lines[last]):
            last += 1
        spans.append((first, last))
    return spans



def markdown_page(path, lines):
    name = re.sub(r"\W", "_", path.rsplit("/", 1)[-1].rsplit(".", 1)[0])
    titled = False
    fenced = False
    for number, line in enumerate(lines):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            if not titled and line.startswith("# "):
                line = f"{line} {{#{name}}}"
                titled = True
            line = CODE_SPAN.sub(lambda span: span.group(0).replace('"', "&quot;"), line)
        lines[number] = line
    return lines


def maintainers_notes(lines):
    """(first, last) line indices of each maintainers' note."""
    spans = []
    number = 0
    while number < len(lines):
        own = OWN_LINE.match(lines[number])
        if own and MAINTAINERS_NOTE.match(own.group(2)):
            last = number
            while last + 1 < len(lines):
                following = OWN_LINE.match(lines[last + 1])
                if not following or not following.group(2) or LABEL.match(following.group(2)):
                    break
                last += 1
            spans.append((number, last))
            number = last
        number += 1
    return spans


def main():
    with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    if sys.argv[1].endswith(".md"):
        sys.stdout.write("\n".join(markdown_page(sys.argv[1], lines)))
        return
    hide_from = {}
    hide_to = set()
    for first, last in hidden_declarations(lines):
        hide_from[first] = OWN_LINE.match(lines[first]).group(1)
        hide_to.add(last)
    # The note's lines become a conditional section that is never enabled;
    # the documentation lines around it still make one comment.
    notes = {}
    for first, last in maintainers_notes(lines):
        for number in range(first, last + 1):
            notes[number] = ""
        notes[first] = "/** \\cond */"
        notes[last] = (notes[last] + " " if first == last else "") + "/** \\endcond */"
    # The last comment line above a class definition names its header.
    name = sys.argv[1].rsplit("/", 1)[-1]
    headerfile = f"\\headerfile {name} <LqsPackage2/{name}>"
    include_at = set()
    for number, line in enumerate(lines[1:], 1):
        if not CLASS_DEFINITION.match(line):
            continue
        above = number - 1
        if lines[above].lstrip().startswith("template") and above > 0:
            above -= 1
        if OWN_LINE.match(lines[above]) or lines[above].lstrip().startswith("///"):
            include_at.add(above)
    out = []
    at_top = True
    top = []
    for number, line in enumerate(lines):
        if number == 1 and line.startswith("// Public:"):
            out.append("")
            continue
        if number in notes:
            out.append(notes[number])
            continue
        if number in hide_from:
            # A conditional section that is never enabled: the reference
            # tool skips the comment and the code up to its end.
            out.append(f"{hide_from[number]}/** \\cond */")
            continue
        if number in hide_to:
            code = re.match(r"^([^\"]*?)\s*//.*$", line)
            out.append(f"{code.group(1) if code else line} /** \\endcond */")
            continue
        own = OWN_LINE.match(line)
        if at_top:
            if own:
                top.append(len(out))
                out.append(f"/// {escape(own.group(2))}")
                continue
            if line.strip() in ("", "#pragma once"):
                out.append(line)
                continue
            at_top = False
            # The block documents the file; the command goes on its last
            # line so that line numbers stay those of the header.
            if top:
                out[top[-1]] += " \\file"
        if number in include_at and not own:
            # Already a documentation comment.
            out.append(f"{line} {headerfile}")
            continue
        if own:
            text = own.group(2)
            if text.startswith("---"):
                out.append("")
            elif number in include_at:
                out.append(f"{own.group(1)}/// {escape(text)} {headerfile}")
            else:
                out.append(f"{own.group(1)}/// {escape(text)}")
            continue
        trailing = TRAILING.match(line)
        if trailing and trailing.group(2).startswith("NOLINT"):
            out.append(trailing.group(1))
            continue
        if trailing:
            out.append(f"{trailing.group(1)}  ///< {escape(trailing.group(2))}")
            continue
        brace = AFTER_BRACE.match(line)
        out.append(brace.group(1) if brace else line)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
