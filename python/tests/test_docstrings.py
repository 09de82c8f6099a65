"""Every public name of the module has a docstring of its own (taken from the
reference's text at build time), not just the signature pybind11 writes."""

import inspect
import re

import lqspackage2 as lqs

# pybind11 starts a function's docstring with its signature, or with
# "Overloaded function." and a numbered signature per overload.
SIGNATURE = re.compile(r"^(\w+\(.*\)( -> .+)?|Overloaded function\.|\d+\. \w+\(.*)$")
CONTEXT = ("__enter__", "__exit__")


def own_text(doc):
    return "\n".join(line for line in (doc or "").splitlines()
                     if not SIGNATURE.match(line.strip())).strip()


def public_names(namespace):
    for name, value in vars(namespace).items():
        if not name.startswith("_") or name in CONTEXT:
            yield name, value


def test_every_public_member_has_a_docstring():
    missing = []
    scopes = [("lqspackage2", lqs._native), ("PathMapping", lqs.PathMapping)]
    for scope_name, scope in scopes:
        for name, value in public_names(scope):
            where = "%s.%s" % (scope_name, name)
            if isinstance(value, (int, str)):
                continue  # constants and __version__: nothing to document on them
            if not own_text(getattr(value, "__doc__", None)):
                missing.append(where)
            if not inspect.isclass(value):
                continue
            entries = getattr(value, "__entries", {})
            missing += ["%s.%s" % (where, entry) for entry, (_, doc) in entries.items()
                        if not doc]
            for member_name, member in public_names(value):
                if member_name in entries or member_name in ("name", "value"):
                    continue
                if isinstance(member, property):
                    doc = member.__doc__
                else:
                    doc = getattr(member, "__doc__", None)
                if not own_text(doc):
                    missing.append("%s.%s" % (where, member_name))
    assert not missing, "no docstring: " + ", ".join(missing)


def test_docstrings_are_the_reference_text():
    # Taken from the comments of the public headers, getter and setter alike.
    assert own_text(lqs.Package.OpenPackage.__doc__).startswith(
        "Opens the package file strPackageFile:")
    assert lqs.Package.PackageName.__doc__.split("\n\n") == [
        "The package's name from the manifest. Any use state with a manifest; 91\notherwise.",
        "Writes strName as the package's name. Any use state with a manifest; 91\notherwise."]
    assert "qsPackageTypeReturn : \"Return\"" in lqs.qsPackageType.__doc__
