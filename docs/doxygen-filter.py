#!/usr/bin/env python3
"""Input filter of the reference: turns the plain comments of a public
header into documentation comments, so that the headers keep one comment
style and every comment a reader sees there is also in the reference.

- the comment block at the top of a header documents the file;
- a comment line before a declaration documents that declaration;
- a comment after a declaration on its line documents that declaration;
- separator lines ("// ---- ..."), comments after a closing brace and
  linter marks ("// NOLINT...") are dropped.
Characters the reference tool would read as markup are escaped, so the text
appears as written. Line numbers are kept.
"""
import re
import sys

MARKUP = re.compile(r"([\\@<>&#%$])")
OWN_LINE = re.compile(r"^(\s*)//(?!/)\s?(.*)$")
TRAILING = re.compile(r"^([^\"/]*[;,])\s*//(?!/)\s?(.*)$")
AFTER_BRACE = re.compile(r"^(\s*}[^\"/]*?)\s*//.*$")


def escape(text):
    # Quotes become entities: the reference tool shows quoted text raw but
    # reads a backslash before a quote as an escape, which would pair the
    # quotes of Windows paths ("\\server\share\") wrongly.
    return MARKUP.sub(r"\\\1", text).replace('"', "&quot;")


def main():
    with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    out = []
    at_top = True
    top = []
    for line in lines:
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
        if own:
            text = own.group(2)
            out.append("" if text.startswith("----") else f"{own.group(1)}/// {escape(text)}")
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
