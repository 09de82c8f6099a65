"""Every --json document of korvel against its JSON Schema in docs/json.

    json_schemas.py KORVEL SAMPLE_PROJECT SCHEMA_FOLDER README

Runs each command on a copy of the sample project (success and failure,
with and without --dry-run), validates each document against
korvel-<command>.schema.json, and checks what no schema can see across
documents: a member name has one JSON type wherever it appears (the names
inside "counts" are counts of the things they name), and the README names
every schema file.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

try:
    import referencing
except ImportError:  # jsonschema before 4.18 resolves through a store
    referencing = None


def load_schemas(folder):
    schemas = {}
    for name in sorted(os.listdir(folder)):
        if name.startswith("korvel-") and name.endswith(".schema.json"):
            with open(os.path.join(folder, name), encoding="utf-8") as stream:
                schemas[name[len("korvel-"):-len(".schema.json")]] = json.load(stream)
    return schemas


def validator_for(schemas, command):
    schema = schemas[command]
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    if referencing is not None:
        registry = referencing.Registry().with_resources(
            (s["$id"], referencing.Resource.from_contents(s)) for s in schemas.values())
        return cls(schema, registry=registry)
    store = {s["$id"]: s for s in schemas.values()}
    return cls(schema, resolver=jsonschema.RefResolver.from_schema(schema, store=store))


def types_of(value, path, seen):
    """Records the JSON type of every member name below `value`."""
    if isinstance(value, dict):
        for key, member in value.items():
            if path and path[-1] == "counts":
                continue
            kind = {bool: "boolean", int: "integer", float: "number", str: "string",
                    list: "array", dict: "object"}.get(type(member))
            if kind is not None:  # null goes with any type
                seen.setdefault(key, {}).setdefault(kind, "/".join(path + [key]))
            types_of(member, path + [key], seen)
    elif isinstance(value, list):
        for item in value:
            types_of(item, path, seen)


def main():
    korvel, sample, schema_folder, readme = sys.argv[1:5]
    schemas = load_schemas(schema_folder)
    failures = []
    documents = []
    root = tempfile.mkdtemp(prefix="korvel-schemas-")
    try:
        project = os.path.join(root, "proj")
        shutil.copytree(sample, project)
        out = os.path.join(root, "out", "request.lqp")
        work = os.path.join(root, "translator", "work.lqsdb")
        folder = os.path.join(root, "translator", "project")
        reply = os.path.join(root, "translator", "reply.lqp")
        runs = [
            ["build", "--project", project, "--out", out, "--dry-run"],
            ["build", "--project", project, "--out", out, "--quiet"],
            ["list", out],
            ["verify", out],
            ["verify", os.path.join(root, "missing.lqp")],
            ["open", out],
            ["open", "--contents", os.path.join(root, "out", "request.Contents.xml")],
            ["import", out, "--workspace", work, "--project-folder", folder, "--dry-run"],
            ["import", out, "--workspace", work, "--project-folder", folder, "--quiet"],
            ["import", out, "--workspace", work, "--dry-run"],
            ["import", os.path.join(root, "missing.lqp"), "--workspace", work, "--dry-run"],
            ["return", "--workspace", work, "--request", out, "--out", reply, "--quiet"],
            ["open", reply, "--workspace", os.path.join(root, "out", "request.lqsdb")],
            ["import", reply, "--workspace", os.path.join(root, "out", "request.lqsdb"),
             "--quiet"],
            ["workspace", "init", os.path.join(root, "team", "empty.lqsdb")],
            ["workspace", "copy", work, os.path.join(root, "team", "copy.lqsdb")],
            ["workspace", "copy", work, os.path.join(root, "team", "copy.lqsdb")],
            ["workspace", "init"],
            ["undo", "--list", "--workspace", work],
            ["undo", "--workspace", work],
            ["undo", "--workspace", work],
            ["types"],
            ["help"],
            ["help", "import"],
            ["version"],
            ["--version"],
            ["list", os.path.join(root, "missing.lqp")],
            ["import", "--bogus"],
            ["build", "--project", project],
        ]
        for args in runs:
            done = subprocess.run([korvel] + args + ["--json"], capture_output=True,
                                  stdin=subprocess.DEVNULL)
            label = " ".join(args)
            try:
                document = json.loads(done.stdout.decode("utf-8", "surrogateescape"))
            except ValueError as error:
                failures.append(f"{label}: not one JSON document ({error})")
                continue
            command = document.get("command", "")
            if document.get("schema") != 1:
                failures.append(f"{label}: \"schema\" is {document.get('schema')!r}, not 1")
            if document.get("status") != done.returncode:
                failures.append(f"{label}: status {document.get('status')} but exit "
                                f"{done.returncode}")
            if command not in schemas:
                failures.append(f"{label}: no schema file for the command {command!r}")
                continue
            for error in validator_for(schemas, command).iter_errors(document):
                # Under "oneOf" the branch that came closest says what is wrong.
                error = jsonschema.exceptions.best_match([error] + list(error.context))
                failures.append(f"{label}: {error.message[:300]} at "
                                f"/{'/'.join(map(str, error.absolute_path))}")
            documents.append((label, document))
    finally:
        shutil.rmtree(root, ignore_errors=True)

    seen = {}
    for label, document in documents:
        types_of(document, [], seen)
    for key, kinds in sorted(seen.items()):
        if len(kinds) > 1:
            failures.append(f"\"{key}\" has more than one type: " +
                            ", ".join(f"{kind} at {where}" for kind, where in kinds.items()))

    with open(readme, encoding="utf-8") as stream:
        text = stream.read()
    for command in schemas:
        if f"korvel-{command}.schema.json" not in text:
            failures.append(f"README.md does not name docs/json/korvel-{command}.schema.json")

    for failure in failures:
        print(failure)
    print(f"{len(documents)} documents checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
