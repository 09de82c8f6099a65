#!/usr/bin/env python3
"""Writes the type stub of the compiled module from the module itself.

    stubgen.py <output _native.pyi>

Run by the build with the freshly built package first on sys.path. Every
name is read by introspection: pybind11 puts each function's signature on
the first line of its docstring (one per overload), a property's types on
its getter and setter, an enumeration's values in __entries. The error
classes are defined in Python and written from their classes. Default
values are written "...", as stubs do. The docstrings go into the stub as
well, so that an editor shows the reference's text.
"""

import importlib
import inspect
import os
import re
import sys

# The sources beside this script hold lqspackage2/ without the compiled
# module: the built package is the one to read.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path = [p for p in sys.path if os.path.abspath(p or os.curdir) != HERE]
native = importlib.import_module("lqspackage2._native")

MODULE = native.__name__ + "."
SIGNATURE = re.compile(r"^(?:\d+\. )?(\w*)\((.*)\) -> (.+)$")
HEADER = '''"""{doc}"""
# Written by python/stubgen.py from the built module; do not edit.
import builtins
from typing import Any, Callable, ClassVar, Dict, Iterator, List, Optional, Tuple, Union, overload

__version__: str
'''


def python_class(match):
    # A class bound after the member that names it: pybind11 could only
    # write its C++ name.
    name = match.group(1)
    if not inspect.isclass(getattr(native, name, None)):
        sys.exit("stubgen.py: no Python class for the C++ type " + match.group(0))
    return name


# The member names of the class being written: a type of the same name
# (Package.PackageData is a PackageData) is written through an alias,
# since inside the class the name is the member's.
SHADOWED = set()
ALIASES = set()


def unshadow(match):
    name = match.group(0)
    if name in SHADOWED and inspect.isclass(getattr(native, name, None)):
        ALIASES.add(name)
        return "_" + name
    return name


def type_text(text):
    text = text.strip().replace(MODULE, "")
    text = re.sub(r"\bLqsPackage2::(?:\w+::)*(\w+)\b", python_class, text)
    text = re.sub(r"(?<![.\w])\w+\b", unshadow, text)
    # A key or a 1-based position (py::handle) and untyped callables.
    text = re.sub(r"\bhandle\b", "Union[int, str]", text)
    text = re.sub(r"\bobject\b", "Any", text)
    text = re.sub(r"\bIterator\b(?!\[)", "Iterator[Any]", text)
    text = re.sub(r"\bdict\b", "Dict[Any, Any]", text)
    return text


def split_top(text):
    """Splits a parameter list at the commas outside brackets and defaults."""
    parts, depth, current = [], 0, ""
    for char in text:
        if char in "[(<{":
            depth += 1
        elif char in "])>}":
            depth -= 1
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(current.strip())
    return parts


def parameters(text, method):
    out = []
    for index, part in enumerate(split_top(text)):
        if part.startswith("*"):
            out.append(part if ":" in part else part + ": Any")
            continue
        name, _, rest = part.partition(":")
        annotation, has_default, _ = rest.partition("=")
        if method and index == 0:
            out.append("self")
            continue
        out.append("%s: %s%s" % (name.strip(), type_text(annotation),
                                 " = ..." if has_default else ""))
    return out


def signatures(function):
    found = []
    for line in (function.__doc__ or "").splitlines():
        match = SIGNATURE.match(line.strip())
        if match and match.group(2) != "*args, **kwargs":
            found.append(match)
    return found


def own_doc(doc, indent):
    lines = [line for line in (doc or "").splitlines()
             if not SIGNATURE.match(line.strip()) and line.strip() != "Overloaded function."]
    text = "\n".join(lines).strip().replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    if not text:
        return []
    body = text.replace("\n", "\n" + indent).replace(indent + "\n", "\n")
    if body.endswith('"'):
        body = body[:-1] + '\\"'  # or it would run into the closing quotes
    return [indent + '"""' + body + '"""']


def function_stub(name, function, indent, kind):
    lines = []
    found = signatures(function)
    doc = own_doc(function.__doc__, indent + "    ") or [indent + "    ..."]
    for match in found:
        if len(found) > 1:
            lines.append(indent + "@overload")
        if kind == "static":
            lines.append(indent + "@staticmethod")
        params = parameters(match.group(2), kind == "method")
        result = type_text(match.group(3))
        lines.append("%sdef %s(%s) -> %s:" % (indent, name, ", ".join(params), result))
        lines += doc
    return lines


def property_stub(name, prop, element_types):
    lines = []
    getter = signatures(prop.fget)[0] if prop.fget else None
    setter = signatures(prop.fset)[0] if prop.fset else None
    value_type = type_text(getter.group(3)) if getter else \
        type_text(split_top(setter.group(2))[1].partition(":")[2])
    element_types[name] = value_type
    lines.append("    @property")
    lines.append("    def %s(self) -> %s:" % (name, value_type))
    lines += own_doc(prop.__doc__, "        ") or ["        ..."]
    if setter:
        lines.append("    @%s.setter" % name)
        lines.append("    def %s(self, value: %s) -> None: ..." % (name, value_type))
    return lines


def enum_stub(name, cls):
    lines = ["class %s:" % name] + own_doc(cls.__doc__, "    ")
    for entry in cls.__entries:
        lines.append("    %s: ClassVar[%s]" % (entry, name))
    lines += [
        "    def __init__(self, value: int) -> None: ...",
        "    @property",
        "    def name(self) -> str: ...",
        "    @property",
        "    def value(self) -> int: ...",
        "    def __int__(self) -> int: ...",
        "    def __index__(self) -> int: ...",
        "    def __eq__(self, other: object) -> bool: ...",
        "    def __hash__(self) -> int: ...",
    ]
    return lines


def class_stub(name, cls):
    if hasattr(cls, "__entries"):
        return enum_stub(name, cls)
    lines = ["class %s:" % name] + own_doc(cls.__doc__, "    ")
    members = vars(cls)
    SHADOWED.clear()
    SHADOWED.update(members)
    types = {}
    fields = [(n, m) for n, m in members.items() if isinstance(m, property) and m.fset]
    for member_name, member in members.items():
        if isinstance(member, property):
            lines += property_stub(member_name, member, types)
    for member_name, member in members.items():
        if member_name.startswith("_") and member_name not in (
                "__init__", "__enter__", "__exit__", "__len__", "__getitem__", "__iter__",
                "__contains__"):
            continue
        if isinstance(member, staticmethod):
            lines += function_stub(member_name, member.__func__, "    ", "static")
        elif callable(member) and not isinstance(member, property) and not inspect.isclass(member):
            if member_name == "__init__" and any(
                    m.group(2).endswith("**kwargs") for m in signatures(member)):
                # A definition: made from keyword arguments, one per field.
                params = ["self", "*"] + ["%s: %s = ..." % (n, types[n]) for n, _ in fields]
                lines.append("    def __init__(%s) -> None: ..." % ", ".join(params))
                continue
            stub = function_stub(member_name, member, "    ", "method")
            if member_name == "__iter__" and "__getitem__" in members:
                item = signatures(members["__getitem__"])[0].group(3)
                stub = [line.replace("Iterator[Any]", "Iterator[%s]" % type_text(item))
                        for line in stub]
            lines += stub
    if len(lines) == 1:
        lines.append("    ...")
    return lines


def error_stub(name, cls):
    bases = ", ".join(base.__name__ if base.__module__ == native.__name__
                      else "builtins." + base.__name__ for base in cls.__bases__)
    lines = ["class %s(%s):" % (name, bases)] + own_doc(cls.__doc__, "    ")
    if name == "AutomationError":
        lines += [
            "    Number: int",
            "    Source: str",
            "    Description: str",
            "    def __init__(self, number: int, source: str, description: str) -> None: ...",
            "    @property",
            "    def number(self) -> int: ...",
            "    @property",
            "    def source(self) -> str: ...",
            "    @property",
            "    def description(self) -> str: ...",
        ]
    elif len(lines) == 1:
        lines.append("    ...")
    return lines


def module_stub():
    out = [HEADER.format(doc=native.__doc__)]
    values = []
    for name, value in vars(native).items():
        if inspect.isclass(value) and issubclass(value, BaseException):
            # Private bases of the error kinds too, for the classes above them.
            out += error_stub(name, value) + [""]
            continue
        if name.startswith("_"):
            continue
        if inspect.isclass(value):
            out += class_stub(name, value) + [""]
        elif inspect.ismodule(value):
            # A submodule of functions, typed as a class of static methods.
            lines = ["class %s:" % name] + own_doc(value.__doc__, "    ")
            for function_name, function in vars(value).items():
                if not function_name.startswith("_") and callable(function):
                    lines += function_stub(function_name, function, "    ", "static")
            out += lines + [""]
        elif callable(value):
            out += function_stub(name, value, "", "function") + [""]
        else:
            values.append((name, value))
    SHADOWED.clear()
    for name, value in values:
        out.append("%s: %s" % (name, type(value).__name__))
    for name in sorted(ALIASES):
        out.append("_%s = %s" % (name, name))
    return "\n".join(out) + "\n"


def main():
    text = module_stub()
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
