#!/usr/bin/env python3
"""Writes the Python module's docstrings from the reference's own text.

    docstrings.py <doxygen XML folder> <output header>

The reference is generated from the comments of the public headers
(docs/Doxyfile, docs/doxygen-filter.py); the build runs the same
configuration with XML output and this script turns every documented
class, struct, enumeration, enumerator, function and field into a macro

    LQS_DOC_<scope>__<name>    e.g. LQS_DOC_Package__OpenPackage,
                                    LQS_DOC_LqsDb_Workspace__Open,
                                    LQS_DOC_LqsPackage2__SetPromptHandler

whose value is the brief description, a blank line and the detailed one.
The scope is the qualified name without the leading "LqsPackage2::" (the
namespace LqsPackage2 itself for its free functions), "::" written "_"; a
class's own text is LQS_DOC_<scope>; an enumerator's scope is its
enumeration. The bindings name them through LQS_DOC(scope, name), so a
member whose comment disappears fails the build instead of losing its
docstring. Overloads share one macro, their texts one after the other.
"""

import os
import re
import sys
import textwrap
import xml.etree.ElementTree as ET

NAMESPACE = "LqsPackage2"


def paragraphs(description):
    """The paragraphs of a brief or detailed description, whitespace folded."""
    if description is None:
        return []
    found = []
    for para in description.iter("para"):
        # Nested paragraphs (lists) are taken with their parent's text.
        text = " ".join("".join(para.itertext()).split())
        if text and text not in found:
            found.append(text)
    return found


def text_of(element):
    parts = paragraphs(element.find("briefdescription")) + \
        paragraphs(element.find("detaileddescription"))
    return "\n\n".join(textwrap.fill(part, 76) for part in parts)


def scope_of(qualified):
    if qualified == NAMESPACE:
        return NAMESPACE
    if qualified.startswith(NAMESPACE + "::"):
        qualified = qualified[len(NAMESPACE) + 2:]
    # Template arguments never reach a compound name of the reference, but
    # an identifier must come out whatever the name holds.
    return re.sub(r"\W", "_", qualified.replace("::", "_"))


def c_literal(text):
    out = ['"']
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char == "\n":
            out.append('\\n"\n    "')
        elif char in '"\\':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F:
            out.append(char)
        else:
            out.append("\\%03o" % byte)
    out.append('"')
    return "".join(out)


def collect(xml_folder):
    docs = {}

    def add(key, text):
        # Operators and destructors have no name a binding could use.
        if not text or not re.fullmatch(r"\w+", key):
            return
        if key in docs:
            if text not in docs[key].split("\n\n"):
                docs[key] += "\n\n" + text
        else:
            docs[key] = text

    for name in sorted(os.listdir(xml_folder)):
        if not (name.startswith(("class", "struct", "namespace")) and name.endswith(".xml")):
            continue
        for compound in ET.parse(os.path.join(xml_folder, name)).getroot().iter("compounddef"):
            qualified = compound.findtext("compoundname")
            if not (qualified == NAMESPACE or qualified.startswith(NAMESPACE + "::")):
                continue
            scope = scope_of(qualified)
            add(scope, text_of(compound))
            for member in compound.iter("memberdef"):
                if member.get("prot") != "public":
                    continue
                member_name = member.findtext("name")
                add("%s__%s" % (scope, member_name), text_of(member))
                if member.get("kind") == "enum":
                    enum_scope = scope_of(qualified + "::" + member_name)
                    add(enum_scope, text_of(member))
                    for value in member.iter("enumvalue"):
                        add("%s__%s" % (enum_scope, value.findtext("name")), text_of(value))
    return docs


def main():
    xml_folder, output = sys.argv[1], sys.argv[2]
    docs = collect(xml_folder)
    if not docs:
        sys.exit("docstrings.py: no documented member in " + xml_folder)
    lines = [
        "#pragma once",
        "// Internal: written by python/docstrings.py from the reference's XML; do not edit.",
        "// The docstrings of the Python module, one macro per documented name of the",
        "// public headers.",
        "",
        "#define LQS_DOC(scope, name) LQS_DOC_##scope##__##name",
        "#define LQS_CLASS_DOC(scope) LQS_DOC_##scope",
        "",
    ]
    for key in sorted(docs):
        lines.append("#define LQS_DOC_%s \\\n    %s" % (key, c_literal(docs[key]).replace(
            '"\n    "', '" \\\n    "')))
    text = "\n".join(lines) + "\n"
    # Rewritten only when it changes, so that the module is not rebuilt for
    # a header whose comments stayed the same.
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
