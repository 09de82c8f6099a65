#pragma once
// The receiving side's world: the manager's workspace of PackageTest builds
// real packages, and a second, separate workspace stands for the translator
// who opens them. A package can be taken apart into a folder, changed there
// (its manifest, its package data file, its entries) and put together again,
// so that packages a peer or an attacker might send are made from real ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lqsdb/Workspace.h"
#include "platform/filesystem/FileSystem.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsXml.h"
#include "src/files/Files.h"
#include "src/support/modFileOperations.h"
#include "tests/package/PackageFixture.h"

namespace LqsTest {

class ReceiveTest : public PackageTest {
 protected:
  using Package = LqsPackage2::Package;
  using PackageContainer = LqsPackage2::PackageContainer;

  void SetUp() override {
    PackageTest::SetUp();
    // Opened packages unpack into a folder of this test, so the test sees
    // what they leave there.
    MakeFolder("C:\\Temp");
    if (const char* old = std::getenv("TMPDIR")) savedTmpDir_ = old;
    setenv("TMPDIR", Host("C:\\Temp").c_str(), 1);
    workspace_->SetUser("Ann Author", "ann@example.org");
    receiver_ = LqsPackage2::LqsDb::Workspace::Open(":memory:");
    receiver_->SetUser("Tom Translator", "tom@example.org");
  }

  void TearDown() override {
    receiver_.reset();
    if (savedTmpDir_)
      setenv("TMPDIR", savedTmpDir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    PackageTest::TearDown();
  }

  // The manager's package in create use, named.
  std::shared_ptr<Package> NewPackage() {
    auto package = Package::Create();
    package->SetUserData(workspace_->UserData());
    package->SetSystemDb(workspace_->SystemDb());
    package->CreatePackage(project_);
    package->SetPackageName("Spring drop");
    return package;
  }

  // A file container for a language, with one document per relative path
  // (beginning with "\"), each a new project file.
  void AddContainer(Package& package, const std::string& langId, const std::string& baseFolder,
                    const std::vector<std::string>& documents) {
    MakeFolder(baseFolder);
    auto container = package.Containers()->Add(LqsPackage2::qsContainerTypeFile);
    container->SetLangId(langId);
    container->SetBaseFolder(baseFolder);
    for (const std::string& relativePath : documents) {
      const std::string identifier = "F" + std::to_string(++files_);
      WriteFile(baseFolder + relativePath, "content of " + identifier);
      LqsPackage2::LqsDb::ProjectFileSpec definition;
      definition.identifier = identifier;
      definition.displayName = identifier;
      definition.path = relativePath;
      workspace_->AddProjectFile("PRJ-7", definition);
      auto file = container->Files()->Add(LqsPackage2::qsPackageFileTypeFile);
      file->SetFileData(workspace_->ProjectFile("PRJ-7", identifier));
    }
  }

  // A request package built to `path` with one file container per
  // language text, each with one document, base folders C:\Proj\c1, ...
  // Its package id is kept in requestId_.
  std::string Build(const std::vector<std::string>& languages,
                    const std::string& path = "C:\\Out\\p.lqp") {
    auto package = NewPackage();
    for (std::size_t i = 0; i < languages.size(); ++i)
      AddContainer(*package, languages[i], "C:\\Proj\\c" + std::to_string(i + 1),
                   {"\\guide" + std::to_string(i + 1) + ".doc"});
    package->BuildPackage(path, "C:\\Out\\Contents.xml");
    requestId_ = package->PackageId();
    return path;
  }

  // A request package with a German container (1031) of two documents and
  // a French one (1036) of one, built to C:\Out\p.lqp.
  std::string BuildRequest(const std::string& path = "C:\\Out\\p.lqp") {
    auto package = NewPackage();
    AddContainer(*package, "1031", "C:\\Proj\\de", {"\\guide.doc", "\\sub\\notes.txt"});
    AddContainer(*package, "1036", "C:\\Proj\\fr", {"\\guide.doc"});
    package->BuildPackage(path, "C:\\Out\\Contents.xml");
    requestId_ = package->PackageId();
    return path;
  }

  // A package of the translator's workspace, opened from a file.
  std::shared_ptr<Package> Open(const std::string& path,
                                const std::string& backup = "C:\\Backup\\undo.lqb",
                                const LqsPackage2::LqsDb::WorkspacePtr& workspace = nullptr) {
    const auto& db = workspace ? workspace : receiver_;
    auto package = TrackedPackage();
    package->SetSystemDb(db->SystemDb());
    package->SetUserData(db->UserData());
    package->OpenPackage(path, backup);
    return package;
  }

  // The translator's copy of the project, with these target languages
  // (language folders below C:\Trans).
  void ReceiverKnowsProject(const std::vector<std::int32_t>& languages) {
    LqsPackage2::LqsDb::ProjectSpec definition;
    definition.projectId = "PRJ-7";
    definition.name = "Alpha & <Omega>";
    definition.folder = "C:\\Trans";
    for (const std::int32_t id : languages)
      definition.targetLanguages.push_back(
          {id, "C:\\Trans\\L" + std::to_string(id), "", {}, {}, {}});
    MakeFolder("C:\\Trans");
    receiver_->CreateProject(definition);
  }

  // Takes the package apart into `folder` (its entries under their names),
  // lets `edit` change them and writes the entries named in `entries`, in
  // that order, as a new package file.
  void Repack(const std::string& from, const std::string& to,
              const std::function<void(const std::string& folder)>& edit,
              std::vector<std::string> entries = {},
              LqsPackage2::ArchiveComponent::CompressionMethod compression =
                  LqsPackage2::ArchiveComponent::CompressionMethod::Store) {
    const std::string folder = "C:\\Repack";
    auto reader = LqsPackage2::ArchiveComponent::Archive::Create();
    reader->SetArchiveFilePath(from);
    if (entries.empty())
      for (const auto& member : reader->Members()) entries.push_back(member.Name);
    reader->SetExtractionFolder(folder);
    reader->Extract();
    reader.reset();
    edit(folder);
    MakeFolder(LqsPackage2::ThreadFileSystem().GetParentFolderName(to));
    auto writer = LqsPackage2::ArchiveComponent::Archive::Create();
    writer->SetKeepRelativeFolderStructure(false);
    writer->SetArchiveFilePath(to);
    writer->SetCompression(compression);
    for (const std::string& name : entries) {
      writer->SetFilesToProcess(folder + "\\" + name);
      writer->Add();
    }
    writer->Close();
    RemoveHostTree(Host(folder));
  }

  // Changes the manifest of a taken-apart package and saves it as a
  // package's manifest is saved.
  static void EditManifest(const std::string& folder,
                           const std::function<void(const LqsPackage2::LqsXml::DocumentPtr&)>& edit) {
    const std::string path = folder + "\\Contents.xml";
    auto document = LqsPackage2::LqsXml::Document::Create();
    document->Load(path);
    edit(document);
    LqsPackage2::modFileOperations::SaveXmlDocument(document, path);
  }

  // Replaces the package data file of a taken-apart package with a record
  // of the manager's project.
  void ReplacePackageData(const std::string& folder,
                          const LqsPackage2::LqsDb::PackageDataPtr& record) {
    record->WritePackageDataFile(folder + "\\KORVELPackage.lqpd");
  }

  // Everything below a folder: relative names and contents, so that a test
  // can show that nothing there changed.
  std::vector<std::string> Snapshot(const std::string& windowsFolder) const {
    std::vector<std::string> entries;
    const std::filesystem::path root = Host(windowsFolder);
    if (!std::filesystem::exists(root)) return entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      std::string line = std::filesystem::relative(entry.path(), root).string();
      if (entry.is_regular_file()) {
        std::ifstream in(entry.path(), std::ios::binary);
        line += " = " + std::string(std::istreambuf_iterator<char>(in), {});
      }
      entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // The folders the opened packages left in the temporary folder.
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(Host("C:\\Temp")))
      entries.push_back(entry.path().filename().string());
    return entries;
  }

  std::shared_ptr<LqsPackage2::LqsDb::Workspace> receiver_;
  std::string requestId_;
  std::optional<std::string> savedTmpDir_;
  std::int32_t files_ = 0;
};

}  // namespace LqsTest
