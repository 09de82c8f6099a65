#!/usr/bin/env python3
"""Fails, naming the file and the error, wherever the package errors disagree
with their one list.

The list is the enumeration qsPackageError in src/support/Enumerations.h (name
and number) with the message table of src/support/modPackageErrors.cpp, which
gives every member its message, or none (nullptr: the fallback text). The
type library description, the Python module and the guide's table must name
the same errors with the same numbers, and the guide the same messages.

    check_package_errors.py <source root>     check the tree
    check_package_errors.py --self-test       plants disagreements in literals
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "typelib"))
from check_tlb import header_enums, idl_enums  # noqa: E402

ENUM = "qsPackageError"
HEADER = "src/support/Enumerations.h"
TABLE = "src/support/modPackageErrors.cpp"
IDL = "typelib/LqsPackage2.idl"
PYTHON = "python/BindPackage.cpp"  # the Python binding of the enumerations
GUIDE = "docs/guide.md"

LITERAL = r'"(?:[^"\\]|\\.)*"'
ROW = re.compile(r"\{\s*(\w+)\s*,\s*((?:" + LITERAL + r"\s*)+|nullptr)\s*\}")
GUIDE_ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*0x([0-9A-Fa-f]+)\s*\((-?\d+)\)\s*\|\s*(.*?)\s*\|\s*$", re.M)


def fallback(number):
    return f"Unknown Error Code : {number}"


def literal_text(literals):
    parts = re.findall(LITERAL, literals)
    return "".join(re.sub(r"\\(.)", r"\1", p[1:-1]) for p in parts)


def compare(problems, where, want, have, what):
    """have ({name: value}, listed in order) against want, naming each difference."""
    for name in want:
        if name not in have:
            problems.append(f"{where}: {name} is missing")
        elif have[name] != want[name]:
            problems.append(f"{where}: {name} is {what} {have[name]}, the list says {want[name]}")
    for name in have:
        if name not in want:
            problems.append(f"{where}: {name} is not in the list ({HEADER})")
    common = [n for n in have if n in want]
    if common != [n for n in want if n in have]:
        problems.append(f"{where}: lists the errors in another order than {HEADER}")


def check(read):
    """read(relative path) -> text. The problems found, as lines."""
    problems = []
    members = header_enums(read(HEADER)).get(ENUM)
    if not members:
        return [f"{HEADER}: no enumeration {ENUM}"]
    numbers = {name: int(value) for name, value in members}

    # The message table: every member, in order.
    table_text = re.sub(r"//[^\n]*", "", read(TABLE))
    found = re.search(r"kMessages\[\]\s*=\s*\{(.*?)\n\};", table_text, re.S)
    if not found:
        return problems + [f"{TABLE}: no message table kMessages"]
    rows = {}
    for name, message in ROW.findall(found.group(1)):
        if name in rows:
            problems.append(f"{TABLE}: {name} has two rows")
        rows[name] = None if message == "nullptr" else literal_text(message)
    compare(problems, TABLE, {n: n for n in numbers}, {n: n for n in rows}, "named")
    descriptions = {name: rows.get(name) or fallback(number) for name, number in numbers.items()}

    described = idl_enums(read(IDL)).get(ENUM)
    if described is None:
        problems.append(f"{IDL}: no enumeration {ENUM}")
    else:
        compare(problems, IDL, numbers, {n: int(v) for n, v in described}, "numbered")

    # The enumeration and each value may carry a docstring (LQS_CLASS_DOC, LQS_DOC).
    python = re.search(r"py::enum_<" + ENUM + r">\s*\(\s*m\s*,\s*\"" + ENUM +
                       r"\"(?:\s*,\s*LQS_CLASS_DOC\(\w+\))?\s*\)(.*?);", read(PYTHON), re.S)
    if not python:
        problems.append(f"{PYTHON}: no py::enum_<{ENUM}>")
    else:
        values = re.findall(r"\.value\(\s*\"(\w+)\"\s*,\s*(\w+)\s*(?:,\s*LQS_DOC\(\w+,\s*\w+\)\s*)?\)",
                            python.group(1))
        for shown, member in values:
            if shown != member:
                problems.append(f"{PYTHON}: {member} is shown to Python as {shown}")
        compare(problems, PYTHON, {n: n for n in numbers}, {m: m for _, m in values}, "named")

    by_number = {number: name for name, number in numbers.items()}
    guide = {}
    for code, hex_number, signed, message in GUIDE_ROW.findall(read(GUIDE)):
        code = int(code)
        name = by_number.get(code, str(code))
        guide[name] = code
        error = (code + 0x80040000) % 2**32
        if int(hex_number, 16) != error or int(signed) != error - (2**32 if error >= 2**31 else 0):
            problems.append(f"{GUIDE}: {code} ({name}) has the number 0x{hex_number} ({signed}), "
                            f"not 0x{error:08X} ({error - 2**32 if error >= 2**31 else error})")
        want = descriptions.get(name)
        # The guide may explain a fallback text in parentheses after it.
        if want is not None and message != want and not (message.startswith(want + " (") and
                                                          message.endswith(")")):
            problems.append(f"{GUIDE}: {code} ({name}) reads \"{message}\", the library gives \"{want}\"")
    compare(problems, GUIDE, numbers, guide, "numbered")
    return problems


# Literal fixtures for the self-test: three errors, the second without a
# message of its own.
FIXTURE = {
    HEADER: """enum qsPackageUse : std::int32_t { qsPackageUseUnInit = 0 };
enum qsPackageError : std::int32_t {
  qsPackageErrorA = 40000,
  qsPackageErrorB = 40001,
  qsPackageErrorC = 40002,
};
""",
    TABLE: """// {qsPackageErrorZ, "in a comment"}
constexpr MessageRow kMessages[] = {
    {qsPackageErrorA, "First \\"one\\""},
    {qsPackageErrorB, nullptr},
    {qsPackageErrorC, "Third, "
                      "wrapped"},
};
""",
    IDL: """    typedef [uuid(0), v1_enum]
    enum qsPackageError {
        qsPackageErrorA = 40000,
        qsPackageErrorB = 40001,
        qsPackageErrorC = 40002
    } qsPackageError;
""",
    PYTHON: """  py::enum_<qsPackageError>(m, "qsPackageError", LQS_CLASS_DOC(qsPackageError))
      .value("qsPackageErrorA", qsPackageErrorA)
      .value("qsPackageErrorB",
             qsPackageErrorB, LQS_DOC(qsPackageError, qsPackageErrorB))
      .value("qsPackageErrorC", qsPackageErrorC)
      .export_values();
""",
    GUIDE: """| code | number | message |
|---:|---|---|
| 40000 | 0x80049C40 (-2147181504) | First "one" |
| 40001 | 0x80049C41 (-2147181503) | Unknown Error Code : 40001 (explained) |
| 40002 | 0x80049C42 (-2147181502) | Third, wrapped |
""",
}

# (file, text, replacement, the problems expected, as (file, words) each)
PLANTED = [
    (IDL, "qsPackageErrorB = 40001", "qsPackageErrorB = 40011",
     [(IDL, "qsPackageErrorB is numbered 40011")]),
    (IDL, ",\n        qsPackageErrorC = 40002", "",
     [(IDL, "qsPackageErrorC is missing")]),
    (PYTHON, '.value("qsPackageErrorA", qsPackageErrorA)', '.value("qsPackageErrorX", qsPackageErrorA)',
     [(PYTHON, "qsPackageErrorA is shown to Python as qsPackageErrorX")]),
    (PYTHON, '      .value("qsPackageErrorC", qsPackageErrorC)\n', "",
     [(PYTHON, "qsPackageErrorC is missing")]),
    (TABLE, "    {qsPackageErrorB, nullptr},\n", "",
     [(TABLE, "qsPackageErrorB is missing")]),
    (TABLE, "    {qsPackageErrorB, nullptr},\n", "    {qsPackageErrorB, nullptr},\n    {qsPackageErrorB, nullptr},\n",
     [(TABLE, "qsPackageErrorB has two rows")]),
    (TABLE, '"First \\"one\\""', '"First one"',
     [(GUIDE, 'reads "First "one"", the library gives "First one"')]),
    (HEADER, "  qsPackageErrorC = 40002,\n", "  qsPackageErrorC = 40002,\n  qsPackageErrorD = 40003,\n",
     [(TABLE, "qsPackageErrorD is missing"), (IDL, "qsPackageErrorD is missing"),
      (PYTHON, "qsPackageErrorD is missing"), (GUIDE, "qsPackageErrorD is missing")]),
    (HEADER, "qsPackageErrorA = 40000,\n  qsPackageErrorB = 40001,", "qsPackageErrorB = 40001,\n  qsPackageErrorA = 40000,",
     [(TABLE, "another order"), (IDL, "another order"), (PYTHON, "another order"),
      (GUIDE, "another order")]),
    (GUIDE, "0x80049C41 (-2147181503)", "0x80049C51 (-2147181503)",
     [(GUIDE, "40001 (qsPackageErrorB) has the number 0x80049C51")]),
    (GUIDE, "Third, wrapped", "Third",
     [(GUIDE, '40002 (qsPackageErrorC) reads "Third"')]),
    (GUIDE, "| 40002 |", "| 40012 |",
     [(GUIDE, "40012 is not in the list"), (GUIDE, "qsPackageErrorC is missing")]),
]


def self_test():
    failures = []
    clean = check(FIXTURE.__getitem__)
    if clean:
        failures.append(f"the fixture itself: {clean}")
    for file, text, replacement, expected in PLANTED:
        planted = dict(FIXTURE)
        if text not in planted[file]:
            failures.append(f"{file}: the fixture has no {text!r} to replace")
            continue
        planted[file] = planted[file].replace(text, replacement, 1)
        problems = check(planted.__getitem__)
        for where, words in expected:
            if not any(p.startswith(where + ":") and words in p for p in problems):
                failures.append(f"{text!r} -> {replacement!r}: no problem names {where}: {words}; "
                                f"found {problems}")
        named = {where for where, _ in expected}
        stray = [p for p in problems if p.split(":", 1)[0] not in named]
        if stray:
            failures.append(f"{text!r} -> {replacement!r}: also found {stray}")
    for failure in failures:
        print(f"FAIL {failure}")
    if failures:
        return 1
    print(f"check_package_errors self-test: {len(PLANTED)} planted disagreements named, nothing else")
    return 0


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = Path(argv[1])
    problems = check(lambda relative: (root / relative).read_text(encoding="utf-8"))
    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        print(f"check_package_errors: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("check_package_errors: the header, the message table, the type library description, "
          "the Python module and the guide agree")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
