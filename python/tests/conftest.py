"""Fixtures of the module's tests: drives mapped onto folders of the test, a
workspace with one project, and a request package being created in it."""

import os

import pytest

import lqspackage2 as lqs


@pytest.fixture(autouse=True)
def drives(tmp_path, monkeypatch):
    """C: and D: are folders of the test; the table is put back afterwards.
    Builds write their temporary files below the test's folder too."""
    saved = lqs.PathMapping.Snapshot()
    for drive in ("C", "D"):
        (tmp_path / drive).mkdir()
        lqs.PathMapping.Map(drive + ":", str(tmp_path / drive))
    (tmp_path / "tmp").mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
    yield tmp_path
    lqs.SetPromptHandler(None)
    lqs.SetProgressObserver(None)
    lqs.PathMapping.Restore(saved)


def write(path, text):
    """Writes a file at a Windows path, making its folders."""
    host = lqs.PathMapping.ToHost(path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "w", encoding="utf-8") as out:
        out.write(text)
    return host


# Two target languages with the same three documents.
LANGUAGES = (1031, 1036)
DOCUMENTS = ("\\readme.txt", "\\guide.html", "\\help\\start.html")


@pytest.fixture
def workspace():
    ws = lqs.Workspace.Open(":memory:")
    ws.SetUser("Pat Manager", "pat@example.org")
    return ws


@pytest.fixture
def project(workspace):
    for language in LANGUAGES:
        for number, path in enumerate(DOCUMENTS):
            write("C:\\Proj\\%d%s" % (language, path), "%d text %d\n" % (language, number))
    return workspace.CreateProject(lqs.ProjectSpec(
        projectId="PRJ-1",
        name="Manuals",
        folder="C:\\Proj",
        sourceLanguageId=1033,
        targetLanguages=[lqs.TargetLanguageSpec(languageId=language,
                                                folder="C:\\Proj\\%d" % language)
                         for language in LANGUAGES],
        projectFiles=[lqs.ProjectFileSpec(identifier=path.upper(), secondKey=number,
                                          displayName=path.rsplit("\\", 1)[-1], path=path)
                      for number, path in enumerate(DOCUMENTS, 1)]))


@pytest.fixture
def package(workspace, project):
    """A request package with one keyed file container per language, each
    holding every document."""
    pkg = lqs.Package()
    pkg.SystemDb = workspace.SystemDb
    pkg.UserData = workspace.UserData
    pkg.CreatePackage(project)
    pkg.PackageName = "Spring drop"
    for language in LANGUAGES:
        container = pkg.Containers.Add(lqs.qsContainerTypeFile, "L%d" % language)
        container.LangId = str(language)
        container.BaseFolder = "C:\\Proj\\%d" % language
        for path in DOCUMENTS:
            container.Files.Add(lqs.qsPackageFileTypeFile).FileData = \
                workspace.ProjectFile("PRJ-1", path.upper())
    return pkg
