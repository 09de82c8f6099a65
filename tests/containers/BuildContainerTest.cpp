// Building a container archive: its name and file attributes, which
// physical files go in and under which names, and what the package record
// learns of the container's files.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lqsdb/Workspace.h"
#include "src/external/ArchiveComponent.h"
#include "src/files/Files.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "tests/common/TempDrives.h"
#include "tests/containers/ContainersFixture.h"

namespace {

using namespace LqsPackage2;
using Access = PackageContainerAccess;
using LqsTest::ExpectAutomationError;
using LqsTest::PackageErrorNumber;
using Names = std::vector<std::string>;

// Builds container archives on mapped temporary drives and reads back three results: the members
// of the archive, the attributes of the container's manifest element and the files entered in the
// package record. SetUp supplies an in-memory project with target language 1031 in C:\p\de, a
// request record and a creation-use collection. A test then binds a container to a record, puts
// physical files on disk while adding file objects, and calls BuildContainer last, because the
// build works from the include flags and add modes set by then.
class BuildContainerTest : public LqsTest::TempDrives {
 protected:
  // The base SetUp runs first because the folders below are made through the drive mapping it
  // installs.
  void SetUp() override {
    TempDrives::SetUp();
    MakeFolder("C:\\p\\de");
    MakeFolder("C:\\w");
    workspace_ = LqsDb::Workspace::Open(":memory:");
    LqsDb::ProjectSpec definition;
    definition.projectId = "PRJ-1";
    definition.name = "Project";
    definition.folder = "C:\\p";
    definition.sourceLanguageId = 1033;
    definition.targetLanguages.push_back({1031, "C:\\p\\de", "", {}, {}, {}});
    definition.referenceFiles = {"REF-A", {"\\ref\\guide.pdf"}};
    project_ = workspace_->CreateProject(definition);
    request_ = project_->Packages()->AddRecord("Request", LqsDb::kKindRequest);
    collection_ = LqsTest::CreateUseCollection(manifest_);
  }

  // Releases the collection, record and project before the workspace they came from, and all of
  // them before the base class restores the mapping and deletes the folder.
  void TearDown() override {
    collection_.reset();
    request_.reset();
    project_.reset();
    workspace_.reset();
    TempDrives::TearDown();
  }

  // The base folder set here is what member names are relative to, and the language text "1031" is
  // what the record later holds as the number 1031.
  std::shared_ptr<PackageContainer> FileContainer(const LqsDb::PackageDataPtr& record) {
    auto container = collection_->Add(qsContainerTypeFile);
    container->SetLangId("1031");
    container->SetBaseFolder("C:\\p\\de");
    Access::SetPackageData(*container, record);
    return container;
  }

  // A normal file whose physical files are written below C:\p\de first.
  IFilePtr AddNormal(PackageContainer& container, const std::string& identifier,
                     const std::string& path, const Names& dependents = {}) {
    // Paths begin with a backslash and are joined to the folder as they are: "\sub\b.css" becomes
    // C:\p\de\sub\b.css.
    WriteFile("C:\\p\\de" + path, identifier + path);
    for (const std::string& dependent : dependents) WriteFile("C:\\p\\de" + dependent, dependent);
    // The file has to be registered in the workspace before ProjectFile can look it up by its
    // identifier two lines further down.
    workspace_->AddProjectFile("PRJ-1", {identifier, 0, identifier, path, dependents, 0, ""});
    IFilePtr file = container.Files()->Add(qsPackageFileTypeFile);
    file->SetFileData(workspace_->ProjectFile("PRJ-1", identifier));
    return file;
  }

  // The project's reference files, "REF-A" with \ref\guide.pdf.
  IFilePtr AddReference(PackageContainer& container) {
    // The reference path \ref\guide.pdf is resolved against the container's base folder, so the
    // file is written below C:\p\de and not below the project folder C:\p.
    WriteFile("C:\\p\\de\\ref\\guide.pdf", "reference");
    IFilePtr file = container.Files()->Add(qsPackageFileTypeReferenceFile);
    file->SetReferenceFilesData(project_->ReferenceFilesData());
    return file;
  }

  static Names Members(const std::string& archivePath) {
    auto archive = ArchiveComponent::Archive::Create();
    archive->SetArchiveFilePath(archivePath);
    Names names;
    for (const auto& member : archive->Members()) names.push_back(member.Name);
    return names;
  }

  std::shared_ptr<LqsDb::Workspace> workspace_;
  LqsDb::ProjectPtr project_;
  LqsDb::PackageDataPtr request_;
  LqsTest::Manifest manifest_;
  std::shared_ptr<PackageContainers> collection_;
};

TEST_F(BuildContainerTest, ArchiveHoldsTheIncludedFilesInOrderUnderTheirRelativePaths) {
  auto container = FileContainer(request_);
  auto file = AddNormal(*container, "DOC-1", "\\DOC-1.doc", {"\\sub\\b.css", "\\sub\\c.css"});
  // Items count from 1 with the main file first, so item 2 is \sub\b.css, and \sub\c.css stays
  // included as item 3.
  file->RealFiles()->Item(2)->SetInclude(false);

  Access::BuildContainer(*container, "C:\\w\\PackageData3.lqpc");

  auto element = Access::XmlLog(*container);
  // Both attributes derive from the archive path: the folder is dropped for "File", and the
  // extension as well for "Name".
  EXPECT_EQ(element->GetAttribute("Name"), "PackageData3");
  EXPECT_EQ(element->GetAttribute("File"), "PackageData3.lqpc");
  EXPECT_EQ(container->Name(), "PackageData3");
  EXPECT_EQ(Members("C:\\w\\PackageData3.lqpc"), (Names{"DOC-1.doc", "sub\\c.css"}));

  // The record gets one entry for the file object, although it has three physical files, two of
  // them packed.
  ASSERT_EQ(request_->Files()->Count(), 1);
  auto entry = request_->Files()->Item(1);
  EXPECT_EQ(entry->LanguageId(), 1031);
  EXPECT_EQ(entry->FileData()->Identifier(), "DOC-1");
  EXPECT_FALSE(entry->AsReference());
}

TEST_F(BuildContainerTest, AddAsAndTheRecordKindDecideWhatIsRecordedAndPacked) {
  struct Case {
    const char* name;
    bool reply;
    std::int32_t recordedFiles;
  };
  // The reply is created before the loop, while the request has no recorded files yet.
  const LqsDb::PackageDataPtr reply = request_->CreateReplyRecord();
  for (const Case& c : {Case{"request", false, 2}, Case{"reply", true, 0}}) {
    SCOPED_TRACE(c.name);
    const LqsDb::PackageDataPtr record = c.reply ? reply : request_;
    auto container = FileContainer(record);
    AddNormal(*container, "DOC-1", "\\DOC-1.doc");
    // Adding as a reference changes only the flag in the record; the file is packed like a normal
    // one.
    AddNormal(*container, "DOC-2", "\\DOC-2.doc")->SetAddAs(qsAddFileAsReference);
    auto skipped = AddNormal(*container, "DOC-3", "\\DOC-3.doc");
    skipped->SetAddAs(qsAddFileAsDontAdd);
    // The physical file is still marked as included, so the add mode alone must keep DOC-3 out of
    // the archive and the record.
    ASSERT_TRUE(skipped->RealFiles()->Item(1)->Include());
    AddReference(*container);

    const std::string archive = std::string("C:\\w\\") + c.name + ".lqpc";
    Access::BuildContainer(*container, archive);

    // The archive content is the same for both kinds of record; only the recorded files differ,
    // two for the request and none for the reply.
    EXPECT_EQ(Members(archive), (Names{"DOC-1.doc", "DOC-2.doc", "ref\\guide.pdf"}));
    const LqsDb::PackageFilesPtr files = record->Files();
    ASSERT_EQ(files->Count(), c.recordedFiles);
    if (c.recordedFiles == 2) {
      EXPECT_EQ(files->Item(1)->FileData()->Identifier(), "DOC-1");
      EXPECT_FALSE(files->Item(1)->AsReference());
      EXPECT_EQ(files->Item(2)->FileData()->Identifier(), "DOC-2");
      EXPECT_TRUE(files->Item(2)->AsReference());
    }
    // Reference files are recorded by identifier in a list of their own, for a reply too, and do
    // not count in Files().
    EXPECT_EQ(record->ReferenceFilesIds(), Names{"REF-A"});
  }
}

TEST_F(BuildContainerTest, ContainerWithoutIncludedFilesStillGetsAnArchive) {
  auto container = FileContainer(request_);
  AddNormal(*container, "DOC-1", "\\DOC-1.doc")->RealFiles()->Item(1)->SetInclude(false);
  Access::BuildContainer(*container, "C:\\w\\PackageData1.lqpc");
  // Existence is checked separately, so the empty member list below is known to come from a real
  // archive.
  EXPECT_TRUE(ThreadFileSystem().FileExists("C:\\w\\PackageData1.lqpc"));
  EXPECT_EQ(Members("C:\\w\\PackageData1.lqpc"), Names{});
}

TEST_F(BuildContainerTest, RefusalsComeBeforeAnythingIsWritten) {
  const std::string source = "LqsPackage2.PackageContainer.BuildContainer";
  auto network = collection_->Add(qsContainerTypeNetwork);
  network->SetBaseFolder("C:\\p\\de");
  // A network container accepts a base folder, so the refusal that follows is due to its type and
  // not to a missing folder.
  EXPECT_EQ(network->BaseFolder(), "C:\\p\\de");
  ExpectAutomationError([&] { Access::BuildContainer(*network, "C:\\w\\n.lqpc"); },
                        PackageErrorNumber(qsPackageErrorInvalidOperationForNetworkContainer),
                        source);
  // The refusal leaves the manifest element untouched as well as the disk.
  EXPECT_FALSE(Access::XmlLog(*network)->HasAttribute("Name"));

  // This container is of the normal type but opened for inspection, so it is refused for its use
  // instead of its type.
  auto info = LqsTest::AddInfoContainer(LqsTest::ImportUseCollection(manifest_),
                                        manifest_.AppendContainerElement("Normal", "1031"));
  ExpectAutomationError([&] { Access::BuildContainer(*info, "C:\\w\\i.lqpc"); },
                        PackageErrorNumber(qsPackageErrorInvalidOperationForUse), source,
                        {LqsTest::kUseMessage});
  EXPECT_FALSE(ThreadFileSystem().FileExists("C:\\w\\n.lqpc"));
  EXPECT_FALSE(ThreadFileSystem().FileExists("C:\\w\\i.lqpc"));

  // The language is read as a number only to record a normal file.
  auto container = FileContainer(request_);
  // The setter takes any text here; the conversion fails only during the build, with an error that
  // quotes "de".
  container->SetLangId("de");
  AddNormal(*container, "DOC-1", "\\DOC-1.doc");
  ExpectAutomationError([&] { Access::BuildContainer(*container, "C:\\w\\l.lqpc"); }, 13,
                        "LqsPackage2", {"de"});
}

}  // namespace
