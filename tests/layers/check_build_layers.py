#!/usr/bin/env python3
"""Fails unless the build itself keeps the layers: a file of a layer, compiled
as the build compiles it, finds the headers of the layers the table lets it
include and no other.

    check_build_layers.py <source root> <build folder> [--allow <file>:<header>]...

For every layer it takes the compile command of one of its files from the
build's compile_commands.json, preprocesses with it a file that includes one
header of every layer, and reads which of them were found. Every file of a
layer must be compiled with the same include folders, except a file allowed
one include across the layers (--allow, as the build passes it), which must
reach that header and nothing else beyond its layer.
"""

import json
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_layers import RULES, layer_of  # noqa: E402

INCLUDE_FLAGS = ("-I", "-isystem", "-iquote", "-idirafter")
# Flags that name the output or the dependency file, with their values.
DROP_WITH_VALUE = {"-o", "-MT", "-MF", "-MQ"}
DROP = {"-c", "-MD", "-MMD"}


def layer_of_entry(root: Path, build: Path, entry):
    """The layer a compiled file belongs to: its folder in the tree, or, for
    the build's own file that compiles a layer's headers, that layer."""
    path = Path(entry["directory"], entry["file"]).resolve()
    generated = build.resolve() / "layers"
    if path.is_relative_to(generated):
        relative = path.parent.relative_to(generated).as_posix()
    elif path.is_relative_to(root.resolve()) and not path.is_relative_to(build.resolve()):
        relative = path.relative_to(root.resolve()).as_posix()
    else:
        return None, None
    layer = layer_of(relative)
    if layer not in RULES:
        return None, None
    return layer, path.relative_to(root.resolve()).as_posix() if path.is_relative_to(root.resolve()) \
        else path.as_posix()


def arguments(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in DROP_WITH_VALUE:
            skip = True
        elif arg in DROP or arg == entry["file"] or (arg.startswith("-o") and len(arg) > 2):
            continue
        else:
            out.append(arg)
    return out


def include_folders(args):
    folders, at = [], 0
    while at < len(args):
        arg = args[at]
        for flag in INCLUDE_FLAGS:
            if arg == flag:
                folders.append((flag, args[at + 1]))
                at += 1
                break
            if arg.startswith(flag) and len(arg) > len(flag):
                folders.append((flag, arg[len(flag):]))
                break
        at += 1
    return folders


def planted_headers(root: Path, skip):
    """One header of every layer that has any, none of them one allowed."""
    planted = {}
    for layer in RULES:
        headers = sorted(p.relative_to(root).as_posix() for p in (root / layer).glob("*.h"))
        headers = [h for h in headers if h not in skip]
        if headers:
            planted[layer] = headers[0]
    return planted


def found_headers(entry, headers, scratch: Path):
    """Which of the headers the entry's command finds, preprocessing only."""
    source = scratch / "planted.cpp"
    source.write_text("".join(f'#include "{h}"\n' for h in headers), encoding="utf-8")
    run = subprocess.run(arguments(entry) + ["-M", "-MG", str(source)], cwd=entry["directory"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"check_build_layers: the compiler failed on {entry['file']}'s command:\n"
                         f"{run.stderr}")
    deps = run.stdout.replace("\\\n", " ").split()
    # A header that is not found is listed as it was written; a found one
    # under the folder it was found in.
    return {h for h in headers if any(d != h and d.endswith("/" + h) for d in deps)}


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, build = Path(argv[1]), Path(argv[2])
    allowed = {}
    rest = argv[3:]
    while rest:
        if rest[0] != "--allow" or len(rest) < 2 or ":" not in rest[1]:
            print(__doc__.strip(), file=sys.stderr)
            return 2
        file, header = rest[1].split(":", 1)
        allowed.setdefault(file, set()).add(header)
        rest = rest[2:]

    commands = build / "compile_commands.json"
    if not commands.is_file():
        print(f"check_build_layers: {commands} is missing (CMAKE_EXPORT_COMPILE_COMMANDS)")
        return 1
    by_layer = {}
    for entry in json.loads(commands.read_text(encoding="utf-8")):
        layer, name = layer_of_entry(root, build, entry)
        if layer:
            by_layer.setdefault(layer, []).append((name, entry))

    problems = []
    planted = planted_headers(root, {h for headers in allowed.values() for h in headers})
    with tempfile.TemporaryDirectory() as scratch:
        for layer in RULES:
            entries = sorted(by_layer.get(layer, []), key=lambda e: e[0])
            if not entries:
                problems.append(f"{layer}: the build compiles none of its files")
                continue
            usual = [e for e in entries if e[0] not in allowed]
            folders = include_folders(arguments(usual[0][1]))
            for name, entry in usual[1:]:
                if include_folders(arguments(entry)) != folders:
                    problems.append(f"{name}: compiled with other include folders than "
                                    f"{usual[0][0]}, of the same layer")
            checks = [(usual[0], set())] + [(e, allowed[e[0]]) for e in entries if e[0] in allowed]
            for (name, entry), extra in checks:
                headers = sorted(set(planted.values()) | extra)
                found = found_headers(entry, headers, Path(scratch))
                for header in headers:
                    target = layer_of(header)
                    may = target == layer or target in RULES[layer] or header in extra
                    if header in found and not may:
                        problems.append(f"{name}: finds \"{header}\", which {layer} may not include")
                    elif header not in found and may:
                        problems.append(f"{name}: does not find \"{header}\", which {layer} may include")
            print(f"ok   {layer}: {len(entries)} file(s), include folders checked with {usual[0][0]}")
    for layer in RULES:
        if layer not in planted:
            print(f"note {layer}: no header of its own to plant")
    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        print(f"check_build_layers: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("check_build_layers: every layer's files find exactly the layers below them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
