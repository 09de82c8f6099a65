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
    with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as stream:
        text = stream.read()
    try:
        document = json.loads(text)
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
