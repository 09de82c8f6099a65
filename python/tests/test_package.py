"""A package built from a script, listed, opened on the other side and
imported into a translator's workspace and project folder."""

import zipfile

import pytest

import lqspackage2 as lqs

from conftest import DOCUMENTS, LANGUAGES, write


def build(package):
    package.BuildPackage("C:\\Out\\drop.lqp", "C:\\Out\\drop.Contents.xml")
    return lqs.PathMapping.ToHost("C:\\Out\\drop.lqp")


def test_build_writes_a_package_a_zip_tool_lists(package, workspace, project):
    host_file = build(package)
    assert package.PackageFileName == "C:\\Out\\drop.lqp"
    with zipfile.ZipFile(host_file) as archive:
        assert archive.testzip() is None
        assert archive.namelist() == ["PackageData1.lqpc", "PackageData2.lqpc", "Contents.xml",
                                      "KORVELPackage.lqpd"]
        with archive.open("PackageData2.lqpc") as inner, zipfile.ZipFile(inner) as container:
            assert sorted(container.namelist()) == sorted(
                p.lstrip("\\").replace("\\", "/") for p in DOCUMENTS)
            assert container.read("readme.txt") == b"1036 text 0\n"
    # The workspace recorded the package.
    record = project.Packages.ItemById(package.PackageId)
    assert record.PackageName == "Spring drop"
    assert sorted(language.LanguageId for language in record.Languages) == list(LANGUAGES)
    assert len(record.Files) == len(DOCUMENTS) * len(LANGUAGES)


def test_the_manifest_lists_what_was_built(package):
    build(package)
    info = lqs.Package()
    info.OpenContentsFile("C:\\Out\\drop.Contents.xml")
    assert info.Use == lqs.qsPackageUseInfo
    assert (info.PackageName, info.PackageType, info.ProjectName) == \
        ("Spring drop", lqs.qsPackageTypeRequest, "Manuals")
    assert (info.SenderName, info.SenderEmail) == ("Pat Manager", "pat@example.org")
    assert info.PackageId == package.PackageId
    assert lqs.DateToText(info.PackageCreated)[:2] == "20"
    listing = {c.LangId: [r.Path for f in c.Files for r in f.RealFiles] for c in info.Containers}
    assert listing == {str(language): [p.lstrip("\\") for p in DOCUMENTS]
                       for language in LANGUAGES}


def test_open_import_extract_and_undo(package, drives):
    build(package)
    translator = lqs.Workspace.Open("D:\\work.lqsdb")
    received = lqs.Package()
    received.SystemDb = translator.SystemDb
    received.UserData = translator.UserData
    received.OpenPackage("C:\\Out\\drop.lqp", "D:\\undo\\undo.journal")
    assert received.Use == lqs.qsPackageUseImport
    assert received.Project is None and not received.AlreadyImported
    languages = received.GetAllLanguages()
    assert list(languages) == ["1031", "1036"]
    assert languages[2] == languages["1036"] == "1036"
    assert "1031" in languages and "1040" not in languages
    assert list(received.GetRequiredLanguages()) == ["1031", "1036"]
    # Build-time keys stay on the building side: the manifest has no place for them.
    assert package.Containers["L1031"].LangId == "1031"
    with pytest.raises(lqs.MissingKey):
        received.Containers["L1031"]
    assert [c.Name for c in received.Containers] == ["PackageData1", "PackageData2"]
    assert received.Containers.GetContainerFromLangId(1036, False).Name == "PackageData2"

    received.CreateProjectInstance("D:\\Manuals")
    project = received.Project
    for container in received.Containers:
        container.BaseFolder = project.TargetLanguages.ItemByLanguageId(
            int(container.LangId)).Folder
    # Every member is checked where it would land before anything is imported.
    received.CheckExtraction()
    received.ImportData()
    # A file the translator changed before is replaced, and undo puts it back.
    changed = write(project.TargetLanguages[1].Folder + "\\readme.txt", "mine\n")
    for container in received.Containers:
        container.ExtractAll()
    with open(lqs.PathMapping.ToHost(project.TargetLanguages[2].Folder + "\\help\\start.html"),
              encoding="utf-8") as extracted:
        assert extracted.read() == "1036 text 2\n"
    with open(changed, encoding="utf-8") as extracted:
        assert extracted.read() == "1031 text 0\n"
    received.UndoContainerExportOperations()
    with open(changed, encoding="utf-8") as restored:
        assert restored.read() == "mine\n"
    assert translator.SystemDb.ProjectExists(project.ProjectId)


def test_a_damaged_package_file_is_refused(workspace):
    write("C:\\Out\\bad.lqp", "not an archive")
    received = lqs.Package()
    received.SystemDb = workspace.SystemDb
    received.UserData = workspace.UserData
    with pytest.raises(lqs.AutomationError) as caught:
        received.OpenPackage("C:\\Out\\bad.lqp", "D:\\undo\\undo.journal")
    error = caught.value
    assert (error.Number, error.Source) == (75, "ArchiveComponent.Archive.Extract"), error
    assert error.Description.endswith("C:\\Out\\bad.lqp (Not a zip archive)")
    assert received.Use == lqs.qsPackageUseUnInit
    assert received.Containers.Count == 0
