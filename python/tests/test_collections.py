"""Collections: positions from 1, keys without regard to letter case, len and
iteration in collection order, and the same objects whichever way they are
reached."""

import pytest

import lqspackage2 as lqs

from conftest import DOCUMENTS, LANGUAGES


def test_containers_by_position_key_and_iteration(package):
    containers = package.Containers
    assert len(containers) == containers.Count == 2
    assert [c.LangId for c in containers] == ["1031", "1036"]
    first = containers[1]
    assert first.LangId == "1031"
    for at in ("L1031", "l1031", 1):
        assert containers[at].BaseFolder == first.BaseFolder
        assert containers.Item(at).LangId == "1031"
    assert containers[2].LangId == "1036"
    assert containers.GetContainerFromLangId(1036, False).LangId == "1036"
    assert containers.GetContainerFromLangId(1040, False) is None
    # Parents lead back up the tree.
    assert first.Files[1].Parent.Parent.Parent.Parent.PackageName == "Spring drop"


def test_iteration_walks_a_snapshot(package):
    seen = []
    for container in package.Containers:
        seen.append(container.LangId)
        if len(seen) == 1:
            package.Containers.Add(lqs.qsContainerTypeFile, "later").LangId = "1040"
    assert seen == ["1031", "1036"]
    assert [c.LangId for c in package.Containers] == ["1031", "1036", "1040"]


def test_files_and_real_files(package):
    files = package.Containers["L1036"].Files
    assert len(files) == len(DOCUMENTS)
    assert [f.FileData.Path for f in files] == list(DOCUMENTS)
    assert files[len(DOCUMENTS)].FileData.Identifier == DOCUMENTS[-1].upper()
    with pytest.raises(lqs.AutomationError) as caught:
        files[0]
    assert (caught.value.Number, caught.value.Source) == (9, "LqsPackage2")

    real_files = files[1].RealFiles
    assert len(real_files) == 1
    by_position = real_files[1]
    assert by_position.Path == "readme.txt"
    assert by_position.FullFilePath == "C:\\Proj\\1036\\readme.txt"
    assert by_position.Include and by_position.Exists
    # The key is the relative path the file was made for.
    assert real_files["\\README.TXT"].FileName == "readme.txt"
    assert [r.Path for r in real_files] == ["readme.txt"]

    all_real = package.GetAllRealFiles()
    assert len(all_real) == len(DOCUMENTS) * len(LANGUAGES)
    assert [r.FullFilePath for r in all_real][:2] == ["C:\\Proj\\1031\\readme.txt",
                                                     "C:\\Proj\\1031\\guide.html"]


def test_workspace_lists(project, workspace):
    targets = project.TargetLanguages
    assert [t.LanguageId for t in targets] == list(LANGUAGES)
    assert targets[2].Folder == "C:\\Proj\\1036"
    assert targets.ItemByLanguageId(1031).Folder == "C:\\Proj\\1031"
    assert len(project.Packages) == 0
    record = project.Packages.AddRecord("by hand", lqs.kKindRequest)
    assert [p.PackageName for p in project.Packages] == ["by hand"]
    assert project.Packages.ItemById(record.PackageId.lower()).PackageName == "by hand"
    with pytest.raises(lqs.AutomationError) as caught:
        targets[3]
    assert caught.value.Number == 9


def test_a_batch_commits_or_undoes_its_writes(project, workspace):
    with workspace.BeginBatch():
        workspace.AddProjectFile("PRJ-1", lqs.ProjectFileSpec(identifier="A", path="\\a.txt"))
    assert workspace.ProjectFile("PRJ-1", "a").Path == "\\a.txt"
    with pytest.raises(RuntimeError):
        with workspace.BeginBatch():
            workspace.AddProjectFile("PRJ-1", lqs.ProjectFileSpec(identifier="B", path="\\b.txt"))
            raise RuntimeError("stop")
    with pytest.raises(lqs.AutomationError) as caught:
        workspace.ProjectFile("PRJ-1", "B")
    assert (caught.value.Number, caught.value.Source) == (5, "LqsDb.Workspace.ProjectFile")
