#!/usr/bin/env python3
"""Builds a request package from a project folder and lists it.

    python3 build_and_list.py <project folder> <out folder>

The project folder holds one subfolder per target language, named by its
language id; every file below it is a document of that language. The
package goes to <out folder>/request.lqp, with the manifest's copy beside it
and a workspace (request.lqsdb) that records the project and the package.
The listing reads the package back: its members, then the manifest's
containers and their files.
"""

import os
import sys
import zipfile

import lqspackage2 as lqs


def documents(language_folder: str) -> list[str]:
    """The documents of a language folder, as paths beginning with a backslash."""
    found: list[str] = []
    for root, _, names in os.walk(language_folder):
        for name in names:
            relative = os.path.relpath(os.path.join(root, name), language_folder)
            found.append("\\" + relative.replace(os.sep, "\\"))
    return sorted(found)


def build(project_folder: str, out_folder: str) -> tuple[str, str]:
    os.makedirs(out_folder, exist_ok=True)
    # The library speaks Windows path texts; host folders are seen through Z:.
    project_path = lqs.PathMapping.FromHost(os.path.abspath(project_folder))
    out_path = lqs.PathMapping.FromHost(os.path.abspath(out_folder))

    languages = sorted(int(name) for name in os.listdir(project_folder)
                       if name.isdigit() and os.path.isdir(os.path.join(project_folder, name)))
    paths = sorted({path for language in languages
                    for path in documents(os.path.join(project_folder, str(language)))})

    workspace = lqs.Workspace.Open(out_path + "\\request.lqsdb")
    workspace.SetUser("Pat Manager", "pat@example.org")
    project = workspace.CreateProject(lqs.ProjectSpec(
        name=os.path.basename(os.path.abspath(project_folder)),
        folder=project_path,
        sourceLanguageId=1033,
        targetLanguages=[lqs.TargetLanguageSpec(languageId=language,
                                                folder="%s\\%d" % (project_path, language))
                         for language in languages],
        projectFiles=[lqs.ProjectFileSpec(identifier=path, secondKey=number,
                                          displayName=path.rsplit("\\", 1)[-1], path=path)
                      for number, path in enumerate(paths, 1)]))

    package = lqs.Package()
    package.SystemDb = workspace.SystemDb
    package.UserData = workspace.UserData
    package.CreatePackage(project)
    package.PackageName = "Request for " + project.Name
    for language in languages:
        container = package.Containers.Add(lqs.qsContainerTypeFile, str(language))
        container.LangId = str(language)
        container.BaseFolder = "%s\\%d" % (project_path, language)
        for path in documents(os.path.join(project_folder, str(language))):
            container.Files.Add(lqs.qsPackageFileTypeFile).FileData = \
                workspace.ProjectFile(project.ProjectId, path)
    package.BuildPackage(out_path + "\\request.lqp", out_path + "\\request.Contents.xml")
    print("built %s: package %s, %d containers" % (
        lqs.PathMapping.ToHost(package.PackageFileName), package.PackageId,
        package.Containers.Count))
    return os.path.join(out_folder, "request.lqp"), os.path.join(out_folder, "request.Contents.xml")


def list_package(package_file: str, contents_file: str) -> None:
    with zipfile.ZipFile(package_file) as archive:
        for member in archive.infolist():
            print("  %10d  %s" % (member.file_size, member.filename))
    package = lqs.Package()
    package.OpenContentsFile(lqs.PathMapping.FromHost(os.path.abspath(contents_file)))
    print("%s (%s) from %s <%s>, project %s" % (
        package.PackageName, package.PackageType.name, package.SenderName, package.SenderEmail,
        package.ProjectName))
    for container in package.Containers:
        print("  container %s, language %s" % (container.Name, container.LangId))
        for logical_file in container.Files:
            for real_file in logical_file.RealFiles:
                print("    " + real_file.Path)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    try:
        list_package(*build(argv[1], argv[2]))
    except lqs.AutomationError as error:
        print("error %d: %s (source: %s)" % (error.Number, error.Description, error.Source),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
