// Publishing a network container: copies that never overwrite, numbered
// names, the project's network mappings that share one copy between
// packages, and the check for copies that lie in another network folder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lqsdb/Workspace.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/files/Files.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "tests/common/Processes.h"
#include "tests/common/TempDrives.h"
#include "tests/containers/ContainersFixture.h"

namespace {

using namespace LqsPackage2;
using Access = PackageContainerAccess;
using LqsTest::ExpectAutomationError;
using LqsTest::PackageErrorNumber;
using Lines = std::vector<std::string>;

// Gives each test a fresh project over C:\p, a network folder to publish into and helpers that
// read back what publishing did. A test puts files into a network container, publishes, and then
// compares three places: the copies in the network folder, the NetworkPath attribute of the
// physical files and the project's mappings with their reference counts. The mappings live in a
// file in the project folder, so what one publication records is seen by the next.
class PublishTest : public LqsTest::TempDrives {
 protected:
  void SetUp() override {
    // The base class comes first because the folders made below need its drives.
    TempDrives::SetUp();
    MakeFolder("C:\\p");
    MakeFolder("\\\\srv\\share\\de");
    // The database is held in memory, so projects do not carry over from one test to another.
    workspace_ = LqsDb::Workspace::Open(":memory:");
    LqsDb::ProjectSpec definition;
    definition.projectId = "PRJ-1";
    definition.name = "Project";
    definition.folder = "C:\\p";
    definition.sourceLanguageId = 1033;
    project_ = workspace_->CreateProject(definition);
  }

  void TearDown() override {
    // The project and then its workspace are released before the base class takes the drives away.
    project_.reset();
    workspace_.reset();
    TempDrives::TearDown();
  }

  // A network container of a package being created, over C:\p.
  static std::shared_ptr<PackageContainer> NetworkContainer(
      const std::shared_ptr<PackageContainers>& collection, const std::string& networkPath) {
    auto container = collection->Add(qsContainerTypeNetwork);
    container->SetBaseFolder("C:\\p");
    container->SetNetworkPath(networkPath);
    return container;
  }

  // Puts one file into the three places that publishing relies on: on disk, in the project and in
  // the container. The path is relative to C:\p and must begin with a backslash, since it is
  // simply appended: "\a\x.doc" becomes C:\p\a\x.doc. The container must already have its base
  // folder.
  RealFilePtr AddFile(PackageContainer& container, const std::string& path,
                      const std::string& bytes) {
    WriteFile("C:\\p" + path, bytes);
    // The project has to know the file before the lookup below can hand its data to the package
    // file.
    workspace_->AddProjectFile("PRJ-1", {path, 0, path, path, {}, 0, ""});
    IFilePtr file = container.Files()->Add(qsPackageFileTypeFile);
    file->SetFileData(workspace_->ProjectFile("PRJ-1", path));
    return file->RealFiles()->Item(1);
  }

  // The project's mappings, one "local > network (count)" line each.
  Lines Mappings() const {
    // Opens the mappings anew on each call, so the lines show what was stored and not what an
    // earlier object still remembers.
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(project_);
    Lines lines;
    for (std::int32_t i = 1; i <= mappings->Count(); ++i) {
      auto mapping = mappings->Item(i);
      lines.push_back(mapping->LocalPath() + " > " + mapping->NetworkPath() + " (" +
                      std::to_string(mapping->ReferenceCount()) + ")");
    }
    mappings->Close();
    return lines;
  }

  // Stores a mapping without publishing anything, so a test can start from a chosen network path
  // or reference count.
  void AddMapping(const std::string& local, const std::string& network,
                  std::int32_t count = 1) const {
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(project_);
    auto mapping = mappings->Add();
    mapping->SetLocalPath(local);
    mapping->SetNetworkPath(network);
    mapping->SetReferenceCount(count);
    // The entry is released before the mappings it came from are closed.
    mapping.reset();
    mappings->Close();
  }

  Lines Folder(const std::string& windowsPath) const {
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(Host(windowsPath)))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to make comparisons with a
    // literal list possible.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<LqsDb::Workspace> workspace_;
  LqsDb::ProjectPtr project_;
};

// Two different files named x.doc go into one folder, then a second package publishes one of them
// again. The mapping is keyed by the local path, which keeps the two apart and lets the later
// package find the existing copy.
TEST_F(PublishTest, FilesOfOneNameGetNumberedCopiesAndALaterPackageSharesThem) {
  LqsTest::Manifest first;
  auto container = NetworkContainer(LqsTest::CreateUseCollection(first), "\\\\srv\\share\\de");
  auto a = AddFile(*container, "\\a\\x.doc", "from a");
  auto b = AddFile(*container, "\\b\\x.doc", "from b");

  Access::PublishToNetwork(*container, project_);

  EXPECT_EQ(ReadFile("\\\\srv\\share\\de\\x.doc"), "from a");
  // The name x.doc was already taken by the first file, so the number goes in front of the
  // extension.
  EXPECT_EQ(ReadFile("\\\\srv\\share\\de\\x1.doc"), "from b");
  EXPECT_EQ(a->NetworkLocation(), "\\\\srv\\share\\de\\x.doc");
  EXPECT_EQ(b->NetworkLocation(), "\\\\srv\\share\\de\\x1.doc");
  EXPECT_EQ(a->XmlLog()->GetAttribute("NetworkPath"), "\\\\srv\\share\\de\\x.doc");
  EXPECT_EQ(Mappings(), (Lines{"C:\\p\\a\\x.doc > \\\\srv\\share\\de\\x.doc (1)",
                               "C:\\p\\b\\x.doc > \\\\srv\\share\\de\\x1.doc (1)"}));

  // A later package publishes a.doc again, to another network folder.
  MakeFolder("\\\\srv\\share\\fr");
  LqsTest::Manifest later;
  auto again = NetworkContainer(LqsTest::CreateUseCollection(later), "\\\\srv\\share\\fr");
  auto a2 = AddFile(*again, "\\a\\x.doc", "from a, changed");
  Access::PublishToNetwork(*again, project_);

  // The mapping for C:\p\a\x.doc decides, not the container's own network path. The later package
  // gets the copy in the de folder, the fr folder stays empty, and the changed content is not
  // copied.
  EXPECT_EQ(a2->NetworkLocation(), "\\\\srv\\share\\de\\x.doc");
  EXPECT_EQ(ReadFile("\\\\srv\\share\\de\\x.doc"), "from a");
  EXPECT_EQ(Folder("\\\\srv\\share\\fr"), Lines{});
  // Only the shared file's count rises, from 1 to 2.
  EXPECT_EQ(Mappings(), (Lines{"C:\\p\\a\\x.doc > \\\\srv\\share\\de\\x.doc (2)",
                               "C:\\p\\b\\x.doc > \\\\srv\\share\\de\\x1.doc (1)"}));
}

// Information-only and excluded files are passed over: no copy, no attribute and no mapping. For
// the one that is published, a foreign file of the same name must survive.
TEST_F(PublishTest, OnlyIncludedFilesArePublishedAndNothingIsOverwritten) {
  // This file has no mapping, so publishing can learn that the name is taken only from the folder
  // itself.
  WriteFile("\\\\srv\\share\\de\\x.doc", "someone else's");
  LqsTest::Manifest m;
  auto container = NetworkContainer(LqsTest::CreateUseCollection(m), "\\\\srv\\share\\de");
  auto info = AddFile(*container, "\\info.doc", "information");
  info->SetInfoOnly(true);
  auto excluded = AddFile(*container, "\\excluded.doc", "left out");
  excluded->SetInclude(false);
  auto published = AddFile(*container, "\\a\\x.doc", "mine");

  Access::PublishToNetwork(*container, project_);

  EXPECT_EQ(ReadFile("\\\\srv\\share\\de\\x.doc"), "someone else's");
  EXPECT_EQ(ReadFile("\\\\srv\\share\\de\\x1.doc"), "mine");
  EXPECT_EQ(Folder("\\\\srv\\share\\de"), (Lines{"x.doc", "x1.doc"}));
  EXPECT_FALSE(info->XmlLog()->HasAttribute("NetworkPath"));
  EXPECT_FALSE(excluded->XmlLog()->HasAttribute("NetworkPath"));
  // The mapping must record the numbered name, otherwise a later package would be sent to the
  // foreign x.doc.
  EXPECT_EQ(Mappings(), Lines{"C:\\p\\a\\x.doc > \\\\srv\\share\\de\\x1.doc (1)"});
}

// The network folder must exist beforehand, since publishing does not create it. The copy fails
// before a mapping is written, so no later package is pointed to a file that never arrived.
TEST_F(PublishTest, MissingNetworkFolderFailsWithTheFileSystemsErrorAndAddsNoMapping) {
  LqsTest::Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  auto good = NetworkContainer(collection, "\\\\srv\\share\\de");
  AddFile(*good, "\\a.doc", "published");
  // A successful publication first, so the check at the end can tell an untouched mapping from an
  // empty list.
  Access::PublishToNetwork(*good, project_);

  auto missing = NetworkContainer(collection, "\\\\srv\\share\\nowhere");
  AddFile(*missing, "\\b.doc", "stays home");
  ExpectAutomationError([&] { Access::PublishToNetwork(*missing, project_); }, 76,
                        "FileSystem.CopyFile", {"\\\\srv\\share\\nowhere\\b.doc"});

  EXPECT_FALSE(ThreadFileSystem().FolderExists("\\\\srv\\share\\nowhere"));
  EXPECT_EQ(Mappings(), Lines{"C:\\p\\a.doc > \\\\srv\\share\\de\\a.doc (1)"});
}

TEST_F(PublishTest, ACountAtItsLimitIsRefusedAndLeftAsItWas) {
  // 2147483647 is the largest value of a signed 32-bit count. One more use cannot be counted, so
  // publishing has to stop instead of wrapping to a negative number.
  AddMapping("C:\\p\\a.doc", "\\\\srv\\share\\de\\a.doc", 2147483647);
  LqsTest::Manifest m;
  auto container = NetworkContainer(LqsTest::CreateUseCollection(m), "\\\\srv\\share\\de");
  auto file = AddFile(*container, "\\a.doc", "shared");

  ExpectAutomationError([&] { Access::PublishToNetwork(*container, project_); }, 6,
                        "LqsPackage2.PackageContainer.PublishToNetwork",
                        {"Overflow", "C:\\p\\a.doc", "2147483647"});
  // The refusal must precede the write to the element, or the package would refer to a copy whose
  // use was not counted.
  EXPECT_FALSE(file->XmlLog()->HasAttribute("NetworkPath"));
  EXPECT_EQ(Mappings(), Lines{"C:\\p\\a.doc > \\\\srv\\share\\de\\a.doc (2147483647)"});
}

// The answer is true when a file that would be published already has a mapping whose folder text
// differs from the container's network path. Files without a mapping say nothing.
TEST_F(PublishTest, HasDifferentPublishLocationComparesWholeFolderTexts) {
  // Asking creates the project's (empty) mappings file.
  {
    LqsTest::Manifest m;
    auto container = NetworkContainer(LqsTest::CreateUseCollection(m), "\\\\srv\\new");
    AddFile(*container, "\\a\\x.doc", "x");
    EXPECT_FALSE(container->HasDifferentPublishLocation(project_));
    EXPECT_TRUE(ThreadFileSystem().FileExists("C:\\p\\Mappings.lnm"));
  }
  // Added only after the first question, so the block above ran against empty mappings and this
  // one supplies the old folder for the table.
  AddMapping("C:\\p\\a\\x.doc", "\\\\srv\\old\\x.doc");

  struct Case {
    const char* networkPath;
    bool infoOnly;
    bool different;
  };
  const Case cases[] = {
      {"\\\\srv\\new", false, true},
      {"\\\\SRV\\OLD", false, false},  // letter case does not count
      {"\\\\srv\\old\\", false, true},  // nor is a trailing backslash removed
      {"\\\\srv\\new", true, false},    // an information-only file is not published
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.networkPath);
    LqsTest::Manifest m;
    auto container = NetworkContainer(LqsTest::CreateUseCollection(m), c.networkPath);
    // The unmapped file comes first, so the check has to go on to the second file instead of
    // settling on the first answer.
    AddFile(*container, "\\b.doc", "not mapped");
    AddFile(*container, "\\a\\x.doc", "mapped")->SetInfoOnly(c.infoOnly);
    EXPECT_EQ(container->HasDifferentPublishLocation(project_), c.different);
  }

  LqsTest::Manifest m;
  // The collection is a temporary and ends with this statement. The container goes on working
  // because the test holds it and it has its own element.
  auto file = LqsTest::CreateUseCollection(m)->Add(qsContainerTypeFile);
  file->SetBaseFolder("C:\\p");
  AddFile(*file, "\\a\\x.doc", "mapped");
  EXPECT_FALSE(file->HasDifferentPublishLocation(project_));
  // Asking is only a lookup: the reference count is still 1 after the whole table.
  EXPECT_EQ(Mappings(), Lines{"C:\\p\\a\\x.doc > \\\\srv\\old\\x.doc (1)"});
}

// Two separate reasons for refusal, each with its own error number: the wrong container type and
// the wrong use state.
TEST_F(PublishTest, RefusalsNameTheMember) {
  LqsTest::Manifest m;
  auto file = LqsTest::CreateUseCollection(m)->Add(qsContainerTypeFile);
  ExpectAutomationError([&] { Access::PublishToNetwork(*file, project_); },
                        PackageErrorNumber(qsPackageErrorInvalidOperationForFileContainer),
                        "LqsPackage2.PackageContainer.PublishToNetwork");

  auto info = LqsTest::AddInfoContainer(LqsTest::ImportUseCollection(m),
                                        m.AppendContainerElement("Network", "1031"));
  // This container does have the network type, so the use state alone can be what refuses it.
  ExpectAutomationError([&] { Access::PublishToNetwork(*info, project_); },
                        PackageErrorNumber(qsPackageErrorInvalidOperationForUse),
                        "LqsPackage2.PackageContainer.PublishToNetwork", {LqsTest::kUseMessage});
  ExpectAutomationError([&] { info->HasDifferentPublishLocation(project_); },
                        PackageErrorNumber(qsPackageErrorInvalidOperationForUse),
                        "LqsPackage2.PackageContainer.HasDifferentPublishLocation",
                        {LqsTest::kUseMessage});
  // Nothing was asked of the project's mappings.
  EXPECT_FALSE(ThreadFileSystem().FileExists("C:\\p\\Mappings.lnm"));
}

// Processes that publish the same files of one project into one network
// folder at the same time: each file is copied once, whole, and every
// publication is counted on its one mapping.
TEST_F(PublishTest, ProcessesPublishingAtOnceShareEachCopy) {
  constexpr int kProcesses = 4;
  constexpr int kFiles = 10;
  // Gives names such as \f3.doc, with the leading backslash that lets them be appended to a
  // folder.
  const auto name = [](int i) { return "\\f" + std::to_string(i) + ".doc"; };
  // Large enough that a copy takes a while, different for every file.
  const auto bytes = [](int i) { return std::string(200'000, static_cast<char>('a' + i)); };
  // The sources are written before the processes start, so during the race they are only read.
  for (int i = 0; i < kFiles; ++i) WriteFile("C:\\p" + name(i), bytes(i));

  const auto statuses = LqsTest::RunInProcesses(kProcesses, [&](int) {
    // Each process builds its own package. What they compete for is the network folder and the
    // project's mappings.
    LqsTest::Manifest manifest;
    auto container = NetworkContainer(LqsTest::CreateUseCollection(manifest), "\\\\srv\\share\\de");
    for (int i = 0; i < kFiles; ++i) {
      // The registration is repeated in each process because an in-memory workspace is not shared
      // between them. The AddFile helper would also rewrite the source on disk while another
      // process may be copying it.
      workspace_->AddProjectFile("PRJ-1", {name(i), 0, name(i), name(i), {}, 0, ""});
      IFilePtr file = container->Files()->Add(qsPackageFileTypeFile);
      file->SetFileData(workspace_->ProjectFile("PRJ-1", name(i)));
    }
    Access::PublishToNetwork(*container, project_);
  });
  // The publishing ran elsewhere, so a failure there reaches this test through the exit statuses.
  LqsTest::ExpectEveryProcessSucceeded(statuses, "publishing");

  Lines expectedFolder;
  Lines expectedMappings;
  for (int i = 0; i < kFiles; ++i) {
    const std::string network = "\\\\srv\\share\\de" + name(i);
    // Comparing the full 200,000 bytes catches a copy that was cut short or mixed from two
    // writers.
    EXPECT_EQ(ReadFile(network), bytes(i)) << network;
    expectedFolder.push_back(name(i).substr(1));
    // Four processes publish each file once, so a single mapping with the count 4 is expected. A
    // lower count would mean that one process overwrote another's update.
    expectedMappings.push_back("C:\\p" + name(i) + " > " + network + " (" + std::to_string(kProcesses) + ")");
  }
  std::sort(expectedFolder.begin(), expectedFolder.end());
  // The exact listing also rules out numbered duplicates such as f01.doc beside f0.doc, which
  // would appear if two processes each made their own copy.
  EXPECT_EQ(Folder("\\\\srv\\share\\de"), expectedFolder);
  Lines mappings = Mappings();
  // The order in which mappings are added depends on which process gets there first, so both lists
  // are sorted before they are compared.
  std::sort(mappings.begin(), mappings.end());
  std::sort(expectedMappings.begin(), expectedMappings.end());
  EXPECT_EQ(mappings, expectedMappings);
}

}  // namespace
