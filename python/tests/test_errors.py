"""Library failures reach a script as lqspackage2.AutomationError with the
library's number, source and description, and leave the objects usable."""

import pickle

import pytest

import lqspackage2 as lqs

FOR_USE = lqs.PackageErrorNumber(lqs.qsPackageErrorInvalidOperationForUse)


def raised(action):
    with pytest.raises(lqs.AutomationError) as caught:
        action()
    return caught.value


def test_the_error_is_an_exception_with_its_three_parts():
    error = raised(lambda: lqs.Package().PackageName)
    assert isinstance(error, Exception)
    assert (error.Number, error.Source) == (91, "LqsPackage2.Package.PackageName[Get]")
    assert error.Description.startswith("Object variable not set: PackageName[Get]")
    assert (error.number, error.source, error.description) == \
        (error.Number, error.Source, error.Description)
    assert str(error) == "error 91: %s (source: %s)" % (error.Description, error.Source)
    # A script can raise and catch it like any other exception.
    assert raised(lambda: (_ for _ in ()).throw(lqs.AutomationError(5, "s", "d"))).Number == 5


def test_package_error_numbers_are_the_library_codes():
    assert FOR_USE == 0x80040000 + 40005 - 2**32
    assert lqs.PackageErrorDescription(lqs.qsPackageErrorInvalidOperationForUse) != \
        lqs.PackageErrorDescription(lqs.qsPackageErrorProjectNotSet)


@pytest.mark.parametrize("action, number, source, fragment", [
    # Container collection: position and key refusals (the runtime's source).
    (lambda p, w: p.Containers[3], 9, "LqsPackage2", "index 3 is outside 1 to 2"),
    (lambda p, w: p.Containers[0], 9, "LqsPackage2", "index 0 is outside 1 to 2"),
    (lambda p, w: p.Containers["L1040"], 5, "LqsPackage2", 'no item has the key "L1040"'),
    (lambda p, w: p.Containers.Add(lqs.qsContainerTypeFile, "l1031"), 457, "LqsPackage2",
     'key "l1031"'),
    # A package that is being created cannot be bound again.
    (lambda p, w: p.CreatePackage(p.Project), FOR_USE, "", ""),
    # The workspace host API names its member.
    (lambda p, w: w.ProjectFile("PRJ-1", "\\NONE.TXT"), 5, "LqsDb.Workspace.ProjectFile",
     "NONE.TXT"),
    (lambda p, w: lqs.Workspace.Open("Q:\\nowhere\\work.lqsdb"), 76, "LqsDb.Workspace.Open",
     "Q:\\nowhere\\work.lqsdb"),
    # The drive mapping refuses what is not a root.
    (lambda p, w: lqs.PathMapping.Map("C:\\Proj", "/tmp"), 5, "PathMapping.Map", ""),
])
def test_refusals_carry_number_source_and_description(package, workspace, action, number,
                                                      source, fragment):
    error = raised(lambda: action(package, workspace))
    assert (error.Number, error.Source) == (number, source), error
    assert fragment in error.Description
    # Nothing was lost: the package still holds its two containers.
    assert package.Containers.Count == 2


def test_a_refused_build_keeps_an_existing_package_file(package, drives):
    target = drives / "C" / "out" / "drop.lqp"
    target.parent.mkdir()
    target.write_bytes(b"previous")
    lqs.PathMapping.Unmap("D:")
    error = raised(lambda: package.BuildPackage("C:\\out\\drop.lqp", "D:\\Contents.xml"))
    assert (error.Number, error.Source) == (52, "LqsPackage2.Package.BuildPackage"), error
    assert '"D:\\Contents.xml" is not a full path on a mapped drive' in error.Description
    assert target.read_bytes() == b"previous"


def test_a_wrong_argument_type_is_a_type_error(package):
    with pytest.raises(TypeError):
        package.Containers[1.5]
    with pytest.raises(TypeError):
        lqs.SetPromptHandler("not callable")
    with pytest.raises(TypeError, match="no field nmae"):
        lqs.ProjectSpec(nmae="typo")


def read_only(drives, name):
    target = drives / "C" / name
    target.write_bytes(b"previous")
    target.chmod(0o444)
    return "C:\\" + name


@pytest.mark.parametrize("action, number, kind, builtin", [
    (lambda p, w, d: lqs.Workspace.Open("Q:\\nowhere\\work.lqsdb"), 76, lqs.FileNotFound,
     FileNotFoundError),
    (lambda p, w, d: opened(w).OpenPackage("C:\\none.lqp", "D:\\undo.journal"), 53,
     lqs.FileNotFound, FileNotFoundError),
    (lambda p, w, d: p.BuildPackage(read_only(d, "drop.lqp"), "C:\\Contents.xml"), 70,
     lqs.PermissionDenied, PermissionError),
    (lambda p, w, d: p.Containers[3], 9, lqs.BadIndex, IndexError),
    (lambda p, w, d: p.Containers["L1040"], 5, lqs.MissingKey, KeyError),
    (lambda p, w, d: p.Containers[1].Files[1].RealFiles["\\nope.txt"], 5, lqs.MissingKey,
     KeyError),
    (lambda p, w, d: opened(w, d, b"not an archive").OpenPackage("C:\\bad.lqp", "D:\\u.journal"),
     75, lqs.PackageRefused, ValueError),
])
def test_errors_are_also_the_builtin_of_their_kind(package, workspace, drives, action, number,
                                                   kind, builtin):
    with pytest.raises(builtin) as caught:
        action(package, workspace, drives)
    error = caught.value
    assert isinstance(error, lqs.AutomationError) and type(error) is kind
    assert error.Number == number and error.Source and error.Description
    assert str(error) == "error %d: %s (source: %s)" % (number, error.Description, error.Source)
    if isinstance(error, OSError):
        assert error.strerror == error.Description and error.errno > 0
    # A copy made by pickling is the same error.
    assert pickle.loads(pickle.dumps(error)).args == error.args


def opened(workspace, drives=None, content=None):
    """A package bound to the workspace, with a package file of that content."""
    if content is not None:
        (drives / "C" / "bad.lqp").write_bytes(content)
    received = lqs.Package()
    received.SystemDb = workspace.SystemDb
    received.UserData = workspace.UserData
    return received


@pytest.mark.parametrize("action", [
    lambda p: lqs.PathMapping.Map("C:\\Proj", "/tmp"),           # 5, not from a collection
    lambda p: p.CreatePackage(p.Project),                        # a package error
])
def test_other_errors_are_only_automation_errors(package, action):
    with pytest.raises(lqs.AutomationError) as caught:
        action(package)
    assert type(caught.value) is lqs.AutomationError
