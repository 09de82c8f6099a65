#!/usr/bin/env python3
"""Repacks a package that korvel built with the common zip writers and
checks that korvel opens and imports every result.

usage: zip_writers.py <korvel> <sample project>

The package and each of its container archives (PackageData<n>.lqpc) are
unpacked and zipped again by one writer: Info-ZIP zip, 7-Zip, bsdtar,
Python's zipfile (to a file, and to a pipe, where it cannot seek back and
writes data descriptors) and the JDK's jar. Each writer packs once as it
does by default and once storing the container archives in the package,
where korvel reads them in place. Every result must pass `korvel open` and
`korvel import` into a new workspace and project folder, and the imported
files must be byte for byte those that were packed.

Prints the matrix and then the failures. Exit status 1 when a row failed;
else 77 (a skip for CTest) when a writer is not installed, which skips its
rows with a message; else 0.
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

INSTALL_HINT = "scripts/install-deps installs it"


def run(command, cwd=None, stdout=subprocess.DEVNULL):
    done = subprocess.run(command, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), done.returncode,
                                                   done.stderr.decode(errors="replace").strip()))
    return done


def entries(folder):
    """Every folder and file below `folder`, relative and "/" separated,
    folders first in each folder, in name order."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        relative = os.path.relpath(root, folder).replace(os.sep, "/")
        prefix = "" if relative == "." else relative + "/"
        found += [prefix + d + "/" for d in dirs] + [prefix + f for f in sorted(files)]
    return found


def zipfile_pack(folder, out, store, stream):
    """Python's zipfile: folders and files as os.walk finds them. To a pipe
    it has no seek or tell and follows each member with a data descriptor."""
    target = io.BufferedWriter(io.FileIO(out.fileno(), "wb", closefd=False)) if stream else out
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in entries(folder):
            method = zipfile.ZIP_STORED if store and name.endswith(".lqpc") else zipfile.ZIP_DEFLATED
            archive.write(os.path.join(folder, name), name, compress_type=method)
    if stream:
        target.flush()


def zipfile_writer(stream):
    def pack(folder, out, store):
        if not stream:
            with open(out, "wb") as file:
                zipfile_pack(folder, file, store, False)
            return
        # A child writes to a pipe; this process copies what comes out.
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--zipfile-to-stdout",
                                  folder, "store" if store else "deflate"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        data, errors = child.communicate()
        if child.returncode != 0:
            raise RuntimeError("zipfile to a pipe failed: " + errors.decode(errors="replace"))
        with open(out, "wb") as file:
            file.write(data)
    return pack


def names_in(folder):
    return sorted(os.listdir(folder))


# (label, program it needs, pack(folder, out, store)): `store` asks for the
# container archives (.lqpc) to be stored, else the writer's default.
WRITERS = [
    ("Info-ZIP zip", "zip",
     lambda folder, out, store: run(["zip", "-q", "-r", "-X"] + (["-n", ".lqpc"] if store else []) +
                                    [out, "."], cwd=folder)),
    ("7-Zip (7zz a -tzip)", "7zz",
     lambda folder, out, store: run(["7zz", "a", "-tzip", "-bso0", "-bsp0"] + (["-mx=0"] if store else []) +
                                    [out, "."], cwd=folder)),
    ("bsdtar --format zip", "bsdtar",
     lambda folder, out, store: run(["bsdtar", "--format", "zip"] +
                                    (["--options", "zip:compression=store"] if store else []) +
                                    ["-cf", out] + names_in(folder), cwd=folder)),
    ("Python zipfile, seekable", None, zipfile_writer(False)),
    ("Python zipfile, streaming", None, zipfile_writer(True)),
    ("JDK jar", "jar",
     lambda folder, out, store: run(["jar", "--create", "--no-manifest", "--file", out] +
                                    (["--no-compress"] if store else []) + ["-C", folder, "."])),
]


def korvel(binary, args, tmp):
    environment = dict(os.environ, TMPDIR=tmp)
    return subprocess.run([binary] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, env=environment)


def first_line(done):
    text = (done.stderr or done.stdout).decode(errors="replace").strip()
    return text.splitlines()[-1] if text else "exit status %d" % done.returncode


def containers_of(opened):
    return [(c["index"], c["language"], c["archive"], [f["path"] for f in c["files"]])
            for c in opened["containers"]]


def repack(package, work, pack, store):
    """The package unpacked, its container archives unpacked and packed
    again, and the package packed again."""
    outer = os.path.join(work, "outer")
    with zipfile.ZipFile(package) as archive:
        archive.extractall(outer)
    for name in names_in(outer):
        if not name.endswith(".lqpc"):
            continue
        inner = os.path.join(work, "container-" + name)
        with zipfile.ZipFile(os.path.join(outer, name)) as archive:
            archive.extractall(inner)
        os.remove(os.path.join(outer, name))
        pack(inner, os.path.join(outer, name), False)
    result = os.path.join(work, "repacked.lqp")
    pack(outer, result, store)
    return result


def layout(package):
    """How the result holds its container archives, and whether any member
    of it or of them comes with a data descriptor."""
    descriptors = False
    methods = set()
    with zipfile.ZipFile(package) as outer:
        for info in outer.infolist():
            descriptors |= bool(info.flag_bits & 0x08)
            if info.filename.endswith(".lqpc"):
                methods.add("stored" if info.compress_type == zipfile.ZIP_STORED else "deflated")
                with zipfile.ZipFile(io.BytesIO(outer.read(info))) as inner:
                    descriptors |= any(i.flag_bits & 0x08 for i in inner.infolist())
    return "/".join(sorted(methods)), "yes" if descriptors else "no"


def check_row(binary, package, expected, containers, work, pack, store):
    """The cells of one row after the label, and the failures."""
    repacked = repack(package, work, pack, store)
    held, descriptors = layout(repacked)
    cells = [held, descriptors]
    failures = []
    opened = korvel(binary, ["open", repacked, "--json"], work)
    if opened.returncode != 0:
        failures.append("open: " + first_line(opened))
    elif containers_of(json.loads(opened.stdout)) != containers:
        failures.append("open: the containers differ: %r" % containers_of(json.loads(opened.stdout)))
    cells.append("no" if failures else "yes")
    project = os.path.join(work, "workspace", "project")
    imported = korvel(binary, ["import", repacked, "--workspace", os.path.join(work, "workspace", "w.lqsdb"),
                               "--project-folder", project, "--quiet"], work)
    if imported.returncode != 0:
        failures.append("import: " + first_line(imported))
        return cells + ["no", "-"], failures
    cells.append("yes")
    found = {name: os.path.join(project, name) for name in entries(project) if not name.endswith("/")}
    differ = sorted(set(found) ^ set(expected))
    for name in sorted(set(found) & set(expected)):
        with open(found[name], "rb") as file:
            if file.read() != expected[name]:
                differ.append(name)
    if differ:
        failures.append("import: these files are missing, extra or differ: " + ", ".join(differ))
    cells.append("no" if differ else "yes")
    return cells, failures


def main(argv):
    if len(argv) == 4 and argv[1] == "--zipfile-to-stdout":
        zipfile_pack(argv[2], sys.stdout.buffer, argv[3] == "store", True)
        return 0
    binary, sample = argv[1], argv[2]
    with tempfile.TemporaryDirectory(prefix="zip-writers-") as tmp:
        project = os.path.join(tmp, "project")
        shutil.copytree(sample, project)
        package = os.path.join(tmp, "built", "request.lqp")
        built = korvel(binary, ["build", "--quiet", "--project", project, "--out", package,
                                "--name", "Writers"], tmp)
        if built.returncode != 0:
            print("korvel build failed: " + first_line(built))
            return 1
        opened = korvel(binary, ["open", package, "--json"], tmp)
        containers = containers_of(json.loads(opened.stdout))
        # What was packed: each container's files below its language folder.
        expected = {}
        with zipfile.ZipFile(package) as outer:
            for _index, language, archive, _files in containers:
                with zipfile.ZipFile(io.BytesIO(outer.read(archive))) as inner:
                    for info in inner.infolist():
                        if not info.is_dir():
                            expected[language + "/" + info.filename] = inner.read(info)

        header = ["writer", "containers", "descriptors", "opened", "imported", "byte-identical"]
        widths = [26, 11, 12, 7, 9, 14]
        rows, failures, skipped = [], [], []
        for label, program, pack in WRITERS:
            for store in (False, True):
                if program is not None and shutil.which(program) is None:
                    rows.append([label, "skipped: %s is not installed (%s)" % (program, INSTALL_HINT)])
                    skipped.append(label)
                    break
                work = os.path.join(tmp, "%s-%d" % (program or label.replace(" ", "_").replace(",", ""), store))
                try:
                    cells, problems = check_row(binary, package, expected, containers, work, pack, store)
                except (RuntimeError, OSError, zipfile.BadZipFile) as error:
                    cells, problems = ["-", "-", "-", "-", "-"], ["repacking: %s" % error]
                rows.append([label] + cells)
                failures += ["%s%s: %s" % (label, ", containers stored" if store else "", p) for p in problems]

        def line(cells):
            if len(cells) == 2:
                return cells[0].ljust(widths[0]) + " " + cells[1]
            return " ".join(cell.ljust(width) for cell, width in zip(cells, widths)).rstrip()

        print(line(header))
        print(" ".join("-" * width for width in widths))
        for row in rows:
            print(line(row))
        for failure in failures:
            print("FAILED " + failure)
        if failures:
            return 1
        if skipped:
            print("skipped: " + ", ".join(skipped))
            return 77
        print("every writer's package opened and imported byte for byte")
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
