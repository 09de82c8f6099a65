"""Reads what korvel --json wrote and prints the value of each expression.

    json_query.py FILE EXPR...

FILE must hold exactly one JSON document (parsed by Python's json module);
each EXPR is a Python expression over it as `d` (with `os` at hand), and
its value is printed as JSON, one line each. Exit status 3 when the file is
not one JSON document, 4 when an expression fails.
"""
import json
import os
import sys


def main():
    # Strict: a document that is not UTF-8 text is no JSON document.
    with open(sys.argv[1], "rb") as stream:
        raw = stream.read()
    text = raw.decode("utf-8", errors="replace")
    try:
        document = json.loads(raw.decode("utf-8"))
    except ValueError as error:
        print("not one JSON document: %s: %r" % (error, text[:200]), file=sys.stderr)
        return 3
    for expression in sys.argv[2:]:
        try:
            value = eval(expression, {"os": os, "d": document})  # noqa: S307 (test input)
        except Exception as error:  # noqa: BLE001
            print("%s: %r" % (expression, error), file=sys.stderr)
            return 4
        print(json.dumps(value, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
