// Every write, flush, rename, copy, delete and create of a build, an
// import, an undo and a publication fails in turn. Whatever fails, the
// outcome is success or a listed error, the workspace database stays whole,
// a package file is complete or the old one, an undo after a failed import
// puts the project folder back byte for byte, and the network share and its
// mappings agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lqsdb/Workspace.h"
#include "platform/filesystem/FileSystem.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/clsNetworkMapping.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsGuard.h"
#include "src/external/LqsXml.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/package/Package.h"
#include "tests/common/PgServer.h"
#include "tests/faults/FaultLoop.h"

namespace {

using namespace LqsPackage2;
using LqsTest::Outcome;
using LqsTest::Tally;
using LqsTest::Tree;
namespace fs = std::filesystem;

const std::vector<std::string> kDocuments = {"\\guide.doc", "\\sub\\notes.txt", "\\new.txt"};
// A document large enough to be deflated in blocks by the workers.
const std::string kLargeDocument = "\\manual.txt";

// Text of `size` bytes that deflates, but not to nothing.
std::string Prose(std::size_t size) {
  static const char* const kWords[] = {"package", "file", "container", "the", "of", "manifest",
                                       "translation", "memory", "share", "undo", "guard"};
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += kWords[(state >> 16) % std::size(kWords)];
    text += (state & 0x100) != 0 ? " " : "\n";
  }
  text.resize(size);
  return text;
}

class FaultLoopTest : public LqsTest::TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    MakeFolder("C:\\Temp");
    if (const char* old = std::getenv("TMPDIR")) savedTmpDir_ = old;
    setenv("TMPDIR", Host("C:\\Temp").c_str(), 1);
    MakeFolder("C:\\Ws");
    MakeFolder("C:\\Out");
    manager_ = LqsDb::Workspace::Open("C:\\Ws\\manager.lqdb");
    manager_->SetUser("Mia Manager", "mia@example.org");
    LqsDb::ProjectSpec definition;
    definition.projectId = "PRJ-F";
    definition.name = "Faults";
    definition.folder = "C:\\Proj";
    definition.sourceLanguageId = 1033;
    definition.targetLanguages.push_back({1031, "C:\\Proj\\de", "", {}, {}, {}});
    for (std::size_t i = 0; i < kDocuments.size(); ++i) {
      const std::string id = "F" + std::to_string(i + 1);
      definition.projectFiles.push_back({id, 0, id, kDocuments[i], {}, 0, ""});
      WriteFile("C:\\Proj\\de" + kDocuments[i], "sent " + kDocuments[i] + std::string(300, 'x'));
    }
    definition.projectFiles.push_back({"L1", 0, "L1", kLargeDocument, {}, 0, ""});
    WriteFile("C:\\Proj\\de" + kLargeDocument, Prose((2 << 20) + (256 << 10)));
    project_ = manager_->CreateProject(definition);
  }

  void TearDown() override {
    LqsTest::FI::Disarm();
    project_.reset();
    manager_.reset();
    if (savedTmpDir_)
      setenv("TMPDIR", savedTmpDir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    TempDrives::TearDown();
  }

  std::shared_ptr<Package> NewPackage(const LqsDb::WorkspacePtr& workspace) const {
    auto package = Package::Create();
    package->SetUserData(workspace->UserData());
    package->SetSystemDb(workspace->SystemDb());
    return package;
  }

  // A request of the German documents; with `networkPath`, from a network
  // container publishing there instead of a file container.
  // Returns the package id.
  std::string Build(const std::string& path, const std::string& networkPath = {}) const {
    auto package = NewPackage(manager_);
    package->CreatePackage(project_);
    package->SetPackageName("Drop");
    auto container =
        package->Containers()->Add(networkPath.empty() ? qsContainerTypeFile : qsContainerTypeNetwork);
    container->SetLangId("1031");
    container->SetBaseFolder("C:\\Proj\\de");
    if (!networkPath.empty()) container->SetNetworkPath(networkPath);
    for (std::size_t i = 0; i < kDocuments.size(); ++i)
      container->Files()
          ->Add(qsPackageFileTypeFile)
          ->SetFileData(manager_->ProjectFile("PRJ-F", "F" + std::to_string(i + 1)));
    if (withLargeDocument_)
      container->Files()->Add(qsPackageFileTypeFile)->SetFileData(manager_->ProjectFile("PRJ-F", "L1"));
    package->BuildPackage(path, "C:\\Out\\Contents.xml");
    return package->PackageId();
  }

  // The workspace file passes SQLite's own check and opens again.
  void ExpectWholeWorkspace(const std::string& windowsPath) const {
    EXPECT_EQ(LqsTest::IntegrityCheck(Host(windowsPath)), "ok");
    EXPECT_NO_THROW(LqsDb::Workspace::Open(windowsPath));
  }

  // A package file that holds one container archive with the sent
  // documents, a manifest naming exactly those, and the package data.
  void ExpectCompletePackage(const std::string& path) const {
    const std::string folder = "C:\\Verify";
    LqsTest::RemoveHostTree(Host(folder));
    auto archive = ArchiveComponent::Archive::Create();
    archive->SetArchiveFilePath(path);
    std::vector<std::string> entries;
    for (const auto& member : archive->Members()) entries.push_back(member.Name);
    EXPECT_EQ(entries, (std::vector<std::string>{"PackageData1.lqpc", "Contents.xml", "KORVELPackage.lqpd"}));
    archive->SetExtractionFolder(folder);
    ASSERT_NO_THROW(archive->Extract());  // sizes and CRCs are checked on the way
    auto inner = ArchiveComponent::Archive::Create();
    inner->SetArchiveFilePath(folder + "\\PackageData1.lqpc");
    inner->SetExtractionFolder(folder + "\\c");
    ASSERT_NO_THROW(inner->Extract());
    std::vector<std::string> documents = kDocuments;
    if (withLargeDocument_) documents.push_back(kLargeDocument);
    for (const std::string& document : documents)
      EXPECT_TRUE(ReadFile(folder + "\\c" + document) == ReadFile("C:\\Proj\\de" + document)) << document;
    auto manifest = LqsXml::Document::Create();
    manifest->Load(folder + "\\Contents.xml");
    std::set<std::string> named;
    const auto realFiles = manifest->GetElementsByTagName("RealFile");
    for (std::int32_t i = 0; i < realFiles->Length(); ++i)
      named.insert(std::dynamic_pointer_cast<LqsXml::Element>(realFiles->Item(i))->GetAttribute("Path"));
    std::set<std::string> members;
    for (const auto& member : inner->Members()) members.insert(member.Name);
    EXPECT_EQ(named, members);
    LqsTest::RemoveHostTree(Host(folder));
  }

  // The bytes of the manifest inside a package file.
  std::string ContentsInside(const std::string& path) const {
    const std::string folder = "C:\\Verify";
    LqsTest::RemoveHostTree(Host(folder));
    auto archive = ArchiveComponent::Archive::Create();
    archive->SetArchiveFilePath(path);
    archive->SetExtractionFolder(folder);
    archive->SetFilesToProcess("Contents.xml");
    archive->Extract();
    const std::string bytes = ReadFile(folder + "\\Contents.xml");
    LqsTest::RemoveHostTree(Host(folder));
    return bytes;
  }

  // Names in a folder (not below it).
  std::set<std::string> Names(const std::string& windowsFolder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Host(windowsFolder)))
      names.insert(entry.path().filename().string());
    return names;
  }

  LqsDb::WorkspacePtr manager_;
  LqsDb::ProjectPtr project_;
  bool withLargeDocument_ = false;
  std::optional<std::string> savedTmpDir_;
};

// ---------------------------------------------------------------------------
// Import and undo

class ImportFaultTest : public FaultLoopTest {
 protected:
  void SetUp() override {
    FaultLoopTest::SetUp();
    packageId_ = Build("C:\\Out\\p.lqp");
    // The translator's copy of the project, with older versions of two of
    // the documents and a file of its own; the third document is new there.
    MakeFolder("D:\\Ws");
    {
      auto workspace = LqsDb::Workspace::Open("D:\\Ws\\translator.lqdb");
      workspace->SetUser("Tom Translator", "tom@example.org");
      LqsDb::ProjectSpec definition;
      definition.projectId = "PRJ-F";
      definition.name = "Faults";
      definition.folder = "D:\\Work";
      definition.targetLanguages.push_back({1031, "D:\\Work\\de", "", {}, {}, {}});
      workspace->CreateProject(definition);
    }
    WriteFile("D:\\Work\\de\\guide.doc", "old guide, the translator's work");
    WriteFile("D:\\Work\\de\\sub\\notes.txt", "old notes");
    WriteFile("D:\\Work\\de\\keep.txt", "the translator's own file");
    LqsTest::ResetFolder(Host("D:\\Work"), Host("D:\\Template\\Work"));
    LqsTest::ResetFolder(Host("D:\\Ws"), Host("D:\\Template\\Ws"));
    before_ = LqsTest::ReadTree(Host("D:\\Work"));
  }

  // The translator's world as it was before the import.
  void Reset() const {
    LqsTest::ResetFolder(Host("D:\\Template\\Work"), Host("D:\\Work"));
    LqsTest::ResetFolder(Host("D:\\Template\\Ws"), Host("D:\\Ws"));
    LqsTest::ResetFolder(Host("D:\\Template\\Backup"), Host("D:\\Backup"));
    LqsTest::ResetFolder({}, Host("C:\\Temp"));
  }

  void Import(std::shared_ptr<Package>& package, const LqsDb::WorkspacePtr& workspace,
              const std::string& backupFile = "D:\\Backup\\undo.lqb") const {
    package = NewPackage(workspace);
    package->OpenPackage(packagePath_, backupFile);
    package->ImportData();
    const auto containers = package->Containers();
    for (std::int32_t c = 1; c <= containers->Count(); ++c) containers->Item(c)->ExtractAll();
  }

  // A fresh start for one run of a loop: nothing open, the translator's
  // world as before the import.
  void Fresh(std::shared_ptr<Package>& package, LqsDb::WorkspacePtr& workspace) const {
    package.reset();
    workspace.reset();
    Reset();
    workspace = LqsDb::Workspace::Open("D:\\Ws\\translator.lqdb");
  }

  // The host undoes a failed import with the package it opened (one that
  // failed before its guard recorded anything has nothing to undo); then
  // the project folder must be as before.
  void UndoAndCheck(std::shared_ptr<Package>& package, const Outcome& outcome, Tally& counts) const {
    try {
      if (package) package->UndoContainerExportOperations();
    } catch (const AutomationError& error) {
      if (outcome.error == std::nullopt) ADD_FAILURE() << "undo failed: " << error.what();
    }
    ++counts.restoreChecks;
    if (Restored()) ++counts.restored;
    package.reset();
  }

  // The project folder is as before the import, except that a document
  // the import added may be there, whole.
  bool Restored() const {
    Tree after = LqsTest::ReadTree(Host("D:\\Work"));
    // Extraction counts the network mappings down as it goes; that is no
    // file of the user's, and it is checked on its own.
    after.erase("Mappings.lnm");
    Tree before = before_;
    if (auto added = after.find("de/new.txt"); added != after.end()) {
      EXPECT_EQ(added->second, ReadFile("C:\\Proj\\de\\new.txt")) << "a document added in part";
      after.erase(added);
      before.erase("de/new.txt");
    }
    EXPECT_EQ(after, before);
    return after == before;
  }

  // Undoes what the journal recorded, as a new process would.
  static void UndoFromJournal() {
    auto guard = LqsGuard::Guard::Create();
    guard->SetBackupFolder("D:\\Backup");
    guard->SetBackupFile("D:\\Backup\\undo.lqb");
    guard->Undo(true, true);
  }

  // How many files the imported package's record in the translator's
  // workspace has, read through a connection of its own; -1 without one.
  std::int32_t ImportedFiles() const {
    auto workspace = LqsDb::Workspace::Open("D:\\Ws\\translator.lqdb");
    const auto packages = workspace->UserData()->OpenProject("PRJ-F")->Packages();
    for (const LqsDb::PackageDataPtr& record : *packages)
      if (record->PackageId() == packageId_) return record->Files()->Count();
    return -1;
  }

  Tree before_;
  std::string packageId_;
  std::string packagePath_ = "C:\\Out\\p.lqp";
};

TEST_F(ImportFaultTest, AFailedImportIsUndoneByteForByte) {
  LqsDb::WorkspacePtr workspace;
  std::shared_ptr<Package> package;
  // Once as the first import, once over an earlier import that the
  // translator kept and worked on since: its finished recording stays in
  // the backup folder, under a backup file of its own (one that can still
  // be undone is not replaced), and an undo must never reach back to it.
  for (const bool earlier : {false, true}) {
    if (earlier) {
      {
        auto kept = LqsDb::Workspace::Open("D:\\Ws\\translator.lqdb");
        Import(package, kept);
        package.reset();
      }
      WriteFile("D:\\Work\\de\\guide.doc", "the translator's later work");
      LqsTest::ResetFolder(Host("D:\\Work"), Host("D:\\Template\\Work"));
      LqsTest::ResetFolder(Host("D:\\Ws"), Host("D:\\Template\\Ws"));
      LqsTest::ResetFolder(Host("D:\\Backup"), Host("D:\\Template\\Backup"));
      before_ = LqsTest::ReadTree(Host("D:\\Work"));
    }
    for (const bool persistent : {false, true}) {
      const Tally tally = LqsTest::RunFaultLoop(
          earlier ? "import over an earlier import" : "import",
          [&] { Fresh(package, workspace); },
          [&] { Import(package, workspace, earlier ? "D:\\Backup\\next.lqb" : "D:\\Backup\\undo.lqb"); },
          [&](const Outcome& outcome, Tally& counts) {
            // The package record lands whole or not at all.
            const std::int32_t files = ImportedFiles();
            EXPECT_TRUE(files == -1 || files == static_cast<std::int32_t>(kDocuments.size())) << files;
            if (!outcome.error) {
              EXPECT_NE(files, -1) << "the import reported success but is not in the workspace";
              EXPECT_EQ(ReadFile("D:\\Work\\de\\guide.doc"), ReadFile("C:\\Proj\\de\\guide.doc"));
              EXPECT_EQ(ReadFile("D:\\Work\\de\\new.txt"), ReadFile("C:\\Proj\\de\\new.txt"));
            }
            ExpectWholeWorkspace("D:\\Ws\\translator.lqdb");
            UndoAndCheck(package, outcome, counts);
            EXPECT_EQ(Names("C:\\Temp"), std::set<std::string>{}) << "the opened package left files behind";
          },
          persistent);
      EXPECT_GT(tally.points, 10u);
      EXPECT_EQ(tally.restored, tally.restoreChecks);
    }
  }
}

TEST_F(ImportFaultTest, AFailedUndoIsCompletedByTheNextOne) {
  LqsDb::WorkspacePtr workspace;
  std::shared_ptr<Package> package;
  for (const bool persistent : {false, true}) {
    const Tally tally = LqsTest::RunFaultLoop(
        "undo",
        [&] {
          Fresh(package, workspace);
          Import(package, workspace);
        },
        [&] {
          package->UndoContainerExportOperations();
          package.reset();  // ends the recording and removes the opened package's folder
        },
        [&](const Outcome& outcome, Tally& counts) {
          package.reset();
          if (outcome.error) UndoFromJournal();
          ++counts.restoreChecks;
          if (Restored()) ++counts.restored;
          ExpectWholeWorkspace("D:\\Ws\\translator.lqdb");
        },
        persistent);
    EXPECT_GT(tally.points, 3u);
    EXPECT_EQ(tally.restored, tally.restoreChecks);
  }
}

TEST_F(ImportFaultTest, AFailedImportFromTheShareIsUndoneAndCountedDownOnce) {
  // The documents travel through the share; the translator's project maps
  // each network copy to its own path, counted by two packages.
  const std::string share = "\\\\srv\\share\\de";
  MakeFolder(share);
  packagePath_ = "C:\\Out\\n.lqp";
  Build(packagePath_, share);
  {
    auto workspace = LqsDb::Workspace::Open("D:\\Ws\\translator.lqdb");
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(workspace->UserData()->OpenProject("PRJ-F"));
    for (const std::string& document : kDocuments) {
      auto mapping = mappings->Add();
      mapping->SetLocalPath("D:\\Work\\de" + document);
      mapping->SetNetworkPath(share + "\\" + ThreadFileSystem().GetFileName(document));
      mapping->SetReferenceCount(2);
    }
    mappings->Close();
  }
  LqsTest::ResetFolder(Host("D:\\Work"), Host("D:\\Template\\Work"));
  LqsTest::ResetFolder(Host("D:\\Ws"), Host("D:\\Template\\Ws"));
  before_ = LqsTest::ReadTree(Host("D:\\Work"));
  before_.erase("Mappings.lnm");
  // Local path -> count, read straight from the file.
  const auto counts = [&] {
    std::map<std::string, std::int32_t> items;
    auto document = LqsXml::Document::Create();
    document->Load("D:\\Work\\Mappings.lnm");
    const auto list = document->GetElementsByTagName("Item");
    for (std::int32_t i = 0; i < list->Length(); ++i) {
      const auto item = std::dynamic_pointer_cast<LqsXml::Element>(list->Item(i));
      items[item->GetAttribute("Local")] = std::stoi(item->GetAttribute("RefCount"));
    }
    return items;
  };

  LqsDb::WorkspacePtr workspace;
  std::shared_ptr<Package> package;
  for (const bool persistent : {false, true}) {
    const Tally tally = LqsTest::RunFaultLoop(
        "import from the share",
        [&] { Fresh(package, workspace); },
        [&] { Import(package, workspace); },
        [&](const Outcome& outcome, Tally& counts_) {
          std::map<std::string, std::int32_t> items;
          ASSERT_NO_THROW(items = counts()) << "the mappings file no longer parses";
          ASSERT_EQ(items.size(), kDocuments.size());
          for (const auto& [local, count] : items) {
            EXPECT_TRUE(count == 2 || count == 1) << local << " counted " << count;
            if (!outcome.error) {
              EXPECT_EQ(count, 1) << local;
              const std::string sent = "C:\\Proj\\de" + local.substr(std::string("D:\\Work\\de").size());
              EXPECT_EQ(ReadFile(local), ReadFile(sent));
            }
          }
          ExpectWholeWorkspace("D:\\Ws\\translator.lqdb");
          UndoAndCheck(package, outcome, counts_);
        },
        persistent);
    EXPECT_GT(tally.points, 10u);
    EXPECT_EQ(tally.restored, tally.restoreChecks);
  }
}

// ---------------------------------------------------------------------------
// Build

TEST_F(FaultLoopTest, AFailedBuildLeavesTheOldPackageOrACompleteNewOne) {
  for (const bool large : {false, true}) {
    withLargeDocument_ = large;
    Build("C:\\Out\\p.lqp");
    const std::string old = ReadFile("C:\\Out\\p.lqp");
    const std::string oldContents = ReadFile("C:\\Out\\Contents.xml");
    // The new build carries other bytes, so old and new can be told apart.
    WriteFile("C:\\Proj\\de\\guide.doc", "the guide, revised" + std::string(500, 'y'));
    for (const bool persistent : {false, true}) {
      // The large document's many write points add nothing new once faults persist.
      if (large && persistent) continue;
      const Tally tally = LqsTest::RunFaultLoop(
          large ? "build with a document deflated in blocks" : "build",
          [&] {
            WriteFile("C:\\Out\\p.lqp", old);
            WriteFile("C:\\Out\\Contents.xml", oldContents);
            LqsTest::ResetFolder({}, Host("C:\\Temp"));
          },
          [&] { Build("C:\\Out\\p.lqp"); },
          [&](const Outcome& outcome, Tally&) {
            const std::string now = ReadFile("C:\\Out\\p.lqp");
            if (outcome.error) {
              if (now != old) ExpectCompletePackage("C:\\Out\\p.lqp");
            } else {
              EXPECT_TRUE(now != old) << "the build reported success but left the old package";
              ExpectCompletePackage("C:\\Out\\p.lqp");
            }
            // A failed build cleans up after itself too, unless deleting is what fails.
            if (!(persistent && outcome.kind == LqsTest::FI::kDelete)) {
              EXPECT_EQ(Names("C:\\Temp"), std::set<std::string>{}) << "the build left its work behind";
            }
            EXPECT_EQ(Names("C:\\Out"), (std::set<std::string>{"Contents.xml", "p.lqp"}));
            // Only where every rename fails from then on can the old package
            // not be put back.
            if (!(persistent && outcome.kind == LqsTest::FI::kRename)) {
              EXPECT_TRUE(ReadFile("C:\\Out\\Contents.xml") == ContentsInside("C:\\Out\\p.lqp"))
                  << "the manifest copy does not describe the package file beside it";
            }
            ExpectWholeWorkspace("C:\\Ws\\manager.lqdb");
          },
          persistent);
      EXPECT_GT(tally.points, 10u);
    }
  }
}

// ---------------------------------------------------------------------------
// Publishing

TEST_F(FaultLoopTest, AFailedPublicationLeavesTheShareAndItsMappingsInStep) {
  const std::string share = "\\\\srv\\share\\de";
  MakeFolder(share);
  // An earlier package published the guide alone.
  {
    auto package = NewPackage(manager_);
    package->CreatePackage(project_);
    package->SetPackageName("First");
    auto container = package->Containers()->Add(qsContainerTypeNetwork);
    container->SetLangId("1031");
    container->SetBaseFolder("C:\\Proj\\de");
    container->SetNetworkPath(share);
    container->Files()->Add(qsPackageFileTypeFile)->SetFileData(manager_->ProjectFile("PRJ-F", "F1"));
    package->BuildPackage("C:\\Out\\n.lqp", "C:\\Out\\Contents.xml");
  }
  const std::string old = ReadFile("C:\\Out\\n.lqp");
  const std::string mappingsFile = "C:\\Proj\\Mappings.lnm";
  ASSERT_TRUE(fs::exists(Host(mappingsFile)));
  LqsTest::ResetFolder(Host(share), Host("C:\\Template\\share"));
  fs::copy_file(Host(mappingsFile), Host("C:\\Template\\Mappings.lnm"));

  // Network path -> (local path, count), read straight from the file.
  const auto mappings = [&] {
    std::map<std::string, std::pair<std::string, std::int32_t>> items;
    auto document = LqsXml::Document::Create();
    document->Load(mappingsFile);
    const auto list = document->GetElementsByTagName("Item");
    for (std::int32_t i = 0; i < list->Length(); ++i) {
      const auto item = std::dynamic_pointer_cast<LqsXml::Element>(list->Item(i));
      items[item->GetAttribute("Network")] = {item->GetAttribute("Local"),
                                              std::stoi(item->GetAttribute("RefCount"))};
    }
    return items;
  };

  for (const bool persistent : {false, true}) {
    const Tally tally = LqsTest::RunFaultLoop(
        "publishing",
        [&] {
          LqsTest::ResetFolder(Host("C:\\Template\\share"), Host(share));
          fs::permissions(Host(mappingsFile), fs::perms::owner_write, fs::perm_options::add);
          fs::copy_file(Host("C:\\Template\\Mappings.lnm"), Host(mappingsFile),
                        fs::copy_options::overwrite_existing);
          WriteFile("C:\\Out\\n.lqp", old);
          LqsTest::ResetFolder({}, Host("C:\\Temp"));
        },
        [&] { Build("C:\\Out\\n.lqp", share); },
        [&](const Outcome& outcome, Tally&) {
          std::map<std::string, std::pair<std::string, std::int32_t>> items;
          ASSERT_NO_THROW(items = mappings()) << "the mappings file no longer parses";
          // Every copy on the share is one that a mapping names, whole; every
          // mapping names a copy there.
          std::set<std::string> copies;
          for (const auto& name : Names(share)) copies.insert(share + "\\" + name);
          std::set<std::string> mapped;
          for (const auto& [network, item] : items) {
            mapped.insert(network);
            EXPECT_EQ(ReadFile(network), ReadFile(item.first)) << network;
          }
          EXPECT_EQ(copies, mapped);
          // The guide was published before: counted once more at most. A new
          // document is counted once.
          const auto guide = items.find(share + "\\guide.doc");
          ASSERT_NE(guide, items.end());
          EXPECT_GE(guide->second.second, 1);
          EXPECT_LE(guide->second.second, 2);
          for (const auto& [network, item] : items) {
            if (network != guide->first) {
              EXPECT_EQ(item.second, 1) << network;
            }
          }
          if (!outcome.error) {
            EXPECT_EQ(guide->second.second, 2);
            EXPECT_EQ(items.size(), kDocuments.size());
          }
          const std::string now = ReadFile("C:\\Out\\n.lqp");
          if (!outcome.error) {
            EXPECT_NE(now, old);
          }
          ExpectWholeWorkspace("C:\\Ws\\manager.lqdb");
        },
        persistent);
    EXPECT_GT(tally.points, 10u);
  }
}

// ---------------------------------------------------------------------------
// The workspace database on a full disk

TEST_F(FaultLoopTest, AFullDiskUnderTheWorkspaceIsReportedAsAFullDisk) {
  std::int32_t added = 0;
  std::string identifier;
  const Tally tally = LqsTest::RunFaultLoop(
      "workspace",
      [&] { identifier = "N" + std::to_string(++added); },
      [&] {
        manager_->AddProjectFile("PRJ-F", {identifier, 0, identifier, "\\" + identifier + ".doc", {}, 0, ""});
      },
      [&](const Outcome& outcome, Tally&) {
        if (outcome.error) {
          EXPECT_EQ(outcome.error->Number(), 61) << outcome.error->what();
          EXPECT_NE(outcome.error->Description().find("full"), std::string::npos) << outcome.error->what();
        } else {
          EXPECT_NO_THROW(manager_->ProjectFile("PRJ-F", identifier));
        }
        ExpectWholeWorkspace("C:\\Ws\\manager.lqdb");
      },
      false, LqsTest::FI::kWrite | LqsTest::FI::kFlush);
  EXPECT_GT(tally.points, 0u);
}

}  // namespace

// ---------------------------------------------------------------------------
// A build whose workspace is on a server

namespace {

// The build's workspace copied onto a server of the tests; the server cuts
// the building session off at the n-th row written to a table.
class ServerBuildFaultTest : public FaultLoopTest {
 protected:
  void SetUp() override {
    FaultLoopTest::SetUp();
    const std::string missing = LqsTest::PgServerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    location_ = LqsTest::PgCreateDatabase();
    LqsDb::Workspace::Copy("C:\\Ws\\manager.lqdb", location_);
    Reopen();
    ASSERT_EQ(Run("CREATE SEQUENCE cut_rows; CREATE TABLE cut_at(n bigint, t text);"
                  "CREATE FUNCTION cut() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                  "IF EXISTS (SELECT 1 FROM cut_at WHERE t = TG_TABLE_NAME AND n = nextval('cut_rows')) "
                  "THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$;"
                  "CREATE TRIGGER cut_pr AFTER INSERT ON package_record FOR EACH ROW EXECUTE FUNCTION cut();"
                  "CREATE TRIGGER cut_pf AFTER INSERT ON package_file FOR EACH ROW EXECUTE FUNCTION cut();"
                  "CREATE TRIGGER cut_pl AFTER INSERT ON package_language FOR EACH ROW EXECUTE FUNCTION cut();"),
              "");
  }
  void TearDown() override {
    project_.reset();
    manager_.reset();
    if (!location_.empty()) LqsTest::PgDropDatabase(location_);
    FaultLoopTest::TearDown();
  }

  void Reopen() {
    manager_ = LqsDb::Workspace::Open(location_);
    project_ = manager_->UserData()->OpenProject("PRJ-F");
  }
  std::string Run(const std::string& sql) const {
    return LqsTest::PgExecute(sql, LqsTest::PgDatabaseName(location_));
  }
  // A build in one batch, as korvel runs it.
  void BuildInBatch(const std::string& path) {
    auto batch = manager_->BeginBatch();
    Build(path);
    batch.Commit();
  }

  std::string location_;
};

TEST_F(ServerBuildFaultTest, ABuildCutOffFromItsServerLeavesTheOldPackageAndNoRecord) {
  BuildInBatch("C:\\Out\\p.lqp");
  const std::string old = ReadFile("C:\\Out\\p.lqp");
  WriteFile("C:\\Proj\\de\\guide.doc", "the guide, revised" + std::string(500, 'y'));
  const std::vector<std::pair<std::string, int>> cuts = {
      {"package_record", 1}, {"package_file", 1}, {"package_file", 3}, {"package_language", 1}};
  for (const auto& [table, row] : cuts) {
    SCOPED_TRACE(table + " row " + std::to_string(row));
    ASSERT_EQ(Run("TRUNCATE cut_at; INSERT INTO cut_at VALUES(" + std::to_string(row) + ", '" + table +
                  "'); SELECT setval('cut_rows', 1, false)"),
              "");
    try {
      BuildInBatch("C:\\Out\\p.lqp");
      ADD_FAILURE() << "the build succeeded without its server";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.Number(), 75) << error.what();
      EXPECT_NE(error.Description().find(LqsDb::Workspace::DisplayLocation(location_)), std::string::npos)
          << error.Description();
    }
    const std::string now = ReadFile("C:\\Out\\p.lqp");
    if (now != old) ExpectCompletePackage("C:\\Out\\p.lqp");
    Reopen();
    EXPECT_EQ(project_->Packages()->Count(), 1);
  }
  ASSERT_EQ(Run("TRUNCATE cut_at"), "");
  BuildInBatch("C:\\Out\\p.lqp");
  EXPECT_EQ(project_->Packages()->Count(), 2);
  ExpectCompletePackage("C:\\Out\\p.lqp");
}

}  // namespace
