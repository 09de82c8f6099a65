"""Workspace and Package as context managers: the end of the with block
releases what the object holds, in the library's order, and every later
call is refused cleanly; what was handed out before stays safe to use."""

import os

import pytest

import lqspackage2 as lqs

from conftest import LANGUAGES, write


def assert_closed(call, what):
    with pytest.raises(lqs.ObjectClosed) as caught:
        call()
    error = caught.value
    assert isinstance(error, ValueError) and isinstance(error, lqs.AutomationError)
    assert (error.Number, error.Description) == (91, "the %s is closed" % what)


def test_a_closed_workspace_refuses_calls_and_undoes_its_open_batch():
    definition = lqs.ProjectSpec(projectId="P-1", name="One", folder="C:\\One", sourceLanguageId=1033)
    with lqs.Workspace.Open("C:\\ws.lqsdb") as workspace:
        workspace.CreateProject(definition)
        system_db = workspace.SystemDb
        batch = workspace.BeginBatch()
        workspace.CreateProject(lqs.ProjectSpec(projectId="P-2", name="Two", folder="C:\\Two",
                                                sourceLanguageId=1033))
    for call in (lambda: workspace.Path, lambda: workspace.SystemDb, workspace.ProjectIds,
                 workspace.BeginBatch, lambda: workspace.SetUser("a", "b"),
                 workspace.__enter__):
        assert_closed(call, "workspace")
    # The open batch was undone when the block ended; what was handed out
    # before keeps its connection.
    with pytest.raises(ValueError, match="the batch has ended"):
        batch.Commit()
    assert system_db.ProjectExists("P-1") and not system_db.ProjectExists("P-2")
    with lqs.Workspace.Open("C:\\ws.lqsdb") as again:
        assert again.ProjectIds() == ["P-1"]


@pytest.fixture
def built(package):
    package.BuildPackage("C:\\Out\\drop.lqp", "C:\\Out\\drop.Contents.xml")
    return "C:\\Out\\drop.lqp"


@pytest.fixture
def receiving():
    """New packages of a translator's workspace."""
    translator = lqs.Workspace.Open(":memory:")

    def new():
        package = lqs.Package()
        package.SystemDb = translator.SystemDb
        package.UserData = translator.UserData
        return package
    return new


def test_closing_an_opened_package_ends_its_recording_and_deletes_its_folder(built, drives, receiving):
    unpacked = drives / "tmp"
    before = set(os.listdir(unpacked))
    with receiving() as received:
        received.OpenPackage(built, "D:\\undo\\undo.journal")
        assert set(os.listdir(unpacked)) != before  # the package's temporary folder
        containers = received.Containers
        data = received.PackageData
        container = containers[1]
        assert containers.Parent is received
        # The guard records on the journal while the package is open.
        with receiving() as second, pytest.raises(lqs.AutomationError) as caught:
            second.OpenPackage(built, "D:\\undo\\undo.journal")
        assert caught.value.Number == 58
    assert set(os.listdir(unpacked)) == before
    for call in (lambda: received.PackageName, lambda: received.Containers, received.ImportData,
                 received.__enter__,
                 lambda: setattr(received, "PackageName", "x")):
        assert_closed(call, "package")
    # Handed out before: kept alive, or detached and refusing what needs the package.
    assert data.PackageName == "Spring drop"
    assert containers.Parent is None and len(containers) == len(LANGUAGES)
    assert [r.Path for f in container.Files for r in f.RealFiles]
    # Extraction would overwrite a file with no recording left to undo it.
    mine = write("D:\\Lang\\readme.txt", "mine\n")
    container.BaseFolder = "D:\\Lang"
    with pytest.raises(lqs.AutomationError) as caught:
        container.ExtractAll()
    assert (caught.value.Number, caught.value.Source) == \
        (91, "LqsGuard.Guard.ProtectBeforeOverwrite")
    with open(mine, encoding="utf-8") as kept:
        assert kept.read() == "mine\n"
    # The recording ended with nothing in it: the journal takes a new one.
    with receiving() as third:
        third.OpenPackage(built, "D:\\undo\\undo.journal")
        assert third.Use == lqs.qsPackageUseImport


def test_a_package_closed_by_a_callback_finishes_the_call(package):
    def close_while_building(stage, done, total, item):
        package.__exit__(None, None, None)
    lqs.SetProgressObserver(close_while_building)
    package.BuildPackage("C:\\Out\\drop.lqp", "C:\\Out\\drop.Contents.xml")
    lqs.SetProgressObserver(None)
    assert os.path.isfile(lqs.PathMapping.ToHost("C:\\Out\\drop.lqp"))
    assert_closed(lambda: package.PackageFileName, "package")
