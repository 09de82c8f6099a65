// The network mappings of a project: loading and writing back the mappings
// file in the project folder, its attributes, and the lookups that
// publishing and extraction use.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/filesystem/FileSystem.h"
#include "src/containers/clsNetworkMapping.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/external/LqsDb.h"
#include "src/support/modGeneral.h"
#include "tests/common/Processes.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/NonRegularFiles.h"
#include "tests/common/TempDrives.h"

namespace {

using LqsPackage2::clsNetworkMappings;
using LqsPackage2::ThreadFileSystem;
using LqsTest::ExpectAutomationError;

// Only the folder and the mappings file name matter to the mappings.
class FakeProject : public LqsPackage2::LqsDb::Project {
 public:
  // Both strings are taken by value and moved in. An empty mappingsFileName stands for a project
  // that has not named a mappings file yet.
  FakeProject(std::string folder, std::string mappingsFileName)
      : folder_(std::move(folder)), mappings_(std::move(mappingsFileName)) {}
  std::string ProjectId() const override { return "P1"; }
  std::string Name() const override { return "Project"; }
  std::string RootProjectId() const override { return "P1"; }
  std::string ParentProjectId() const override { return "P1"; }
  std::string Folder() const override { return folder_; }
  std::int32_t SourceLanguageId() const override { return 1033; }
  // The collections are null, which works only while the mappings leave them alone. A change that
  // makes clsNetworkMappings use one of them needs a real object here.
  LqsPackage2::LqsDb::TargetLanguagesPtr TargetLanguages() const override { return nullptr; }
  LqsPackage2::LqsDb::PackageListPtr Packages() const override { return nullptr; }
  LqsPackage2::LqsDb::ReferenceFilesDataPtr ReferenceFilesData() const override { return nullptr; }
  LqsPackage2::LqsDb::DtdSettingsPtr DtdSettings() const override { return nullptr; }
  std::string MappingsFileName() const override { return mappings_; }
  // The name is kept so that a test can ask the project afterwards which file the mappings settled
  // on: assigning a project with an empty name leaves "Mappings.lnm" here.
  void SetMappingsFileName(const std::string& fileName) override { mappings_ = fileName; }

 private:
  std::string folder_;
  std::string mappings_;
};

// The UTF-16 little-endian file form of an ASCII text, with byte-order mark.
std::string Utf16File(const std::string& ascii) {
  // FF FE is the little-endian byte-order mark. Each character then follows as its own byte and a
  // zero high byte, so "AB" becomes FF FE 41 00 42 00. This holds for ASCII only.
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// The inverse of Utf16File: it starts at byte 2 to skip the mark and keeps the low byte of each
// pair. High bytes are dropped unchecked, so text outside ASCII would come out wrong. Input of two
// bytes or fewer gives an empty string.
std::string AsciiOfUtf16File(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 2; i < bytes.size(); i += 2) text += bytes[i];
  return text;
}

// The blank before the line break belongs to the expected bytes. One test compares the whole file
// with this text in front, another checks it as a prefix, so a change in the written declaration
// shows up in both.
const std::string kDeclaration = "<?xml version=\"1.0\"?> \r\n";

// Fixture with the folder C:\Proj, which the projects from NewProject share. A second project
// object therefore meets the file that the first one left, which is how the tests check what was
// written.
class NetworkMappingsTest : public LqsTest::TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    LqsPackage2::modGeneral::Main();
    MakeFolder(R"(C:\Proj)");
  }

  // Without an argument the project names no mappings file. Nothing is created on disk here.
  std::shared_ptr<FakeProject> NewProject(const std::string& mappingsFileName = {}) {
    return std::make_shared<FakeProject>(R"(C:\Proj)", mappingsFileName);
  }

  // Writes a mappings file as a previous write would have left it.
  void WriteMappingsFile(const std::string& xml, const std::string& name = "Mappings.lnm") {
    // The content goes in before the attributes are set, so a test that writes the mappings back
    // has to get past a read-only, hidden file.
    const std::string path = std::string(R"(C:\Proj\)") + name;
    WriteFile(path, Utf16File(kDeclaration + xml));
    ThreadFileSystem().SetReadOnly(path, true);
    ThreadFileSystem().SetHidden(path, true);
  }

  static void ExpectReadOnlyAndHidden(const std::string& path) {
    EXPECT_TRUE(ThreadFileSystem().IsReadOnly(path));
    EXPECT_TRUE(ThreadFileSystem().IsHidden(path));
  }
};

// The first two Local paths differ only in case, so an exact lookup and one that ignores case pick
// different items. The second item sits inside a Group to show that nesting does not matter.
// Document order gives the indexes 1, 2 and 3.
const std::string kThreeItems =
    R"(<Mappings><Item Local="C:\p\a.doc" Network="\\srv\share\x.doc" RefCount="2"/>)"
    R"(<Group><Item Local="C:\P\A.DOC" Network="\\srv\share\y.doc" RefCount="1"/></Group>)"
    R"(<Item Local="C:\p\c.doc" Network="\\srv\share\z.doc" RefCount="0"/></Mappings>)";

// There is no call to Close here: the end of the inner block releases the mappings, and that
// release writes the file. The project gets its file name earlier, during SetProject.
TEST_F(NetworkMappingsTest, FirstUseCreatesAnEmptyHiddenReadOnlyFile) {
  auto project = NewProject();
  {
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(project);
    EXPECT_EQ(project->MappingsFileName(), "Mappings.lnm");
    EXPECT_EQ(mappings->Count(), 0);
    EXPECT_FALSE(ThreadFileSystem().FileExists(R"(C:\Proj\Mappings.lnm)")) << "written on release";
  }
  ExpectReadOnlyAndHidden(R"(C:\Proj\Mappings.lnm)");
  EXPECT_EQ(ReadFile(R"(C:\Proj\Mappings.lnm)"), Utf16File(kDeclaration + "<Mappings/>"));
}

// Neither Old.lnm nor a file under the default name exists, so the set starts empty. The project
// is renamed at assignment, and the old name is not created by the later write.
TEST_F(NetworkMappingsTest, AMissingNamedFileIsReplacedByTheDefaultName) {
  auto project = NewProject("Old.lnm");
  auto mappings = clsNetworkMappings::Create();
  mappings->SetProject(project);
  EXPECT_EQ(project->MappingsFileName(), "Mappings.lnm");
  EXPECT_EQ(mappings->Count(), 0);
  mappings->Close();
  EXPECT_TRUE(ThreadFileSystem().FileExists(R"(C:\Proj\Mappings.lnm)"));
  EXPECT_FALSE(ThreadFileSystem().FileExists(R"(C:\Proj\Old.lnm)"));
}

TEST_F(NetworkMappingsTest, LookupsCompareLocalExactlyAndNetworkWithoutCase) {
  WriteMappingsFile(kThreeItems);
  auto mappings = clsNetworkMappings::Create();
  mappings->SetProject(NewProject("Mappings.lnm"));
  ASSERT_EQ(mappings->Count(), 3) << "Items are read at any depth";
  for (std::int32_t i = 1; i <= 3; ++i) EXPECT_EQ(mappings->Item(i)->Index(), i);

  // Item 1 comes first and differs only in case, so a lookup that ignored case would return it
  // instead of item 2.
  EXPECT_EQ(mappings->MappingFromLocal(R"(C:\P\A.DOC)"), mappings->Item(2));
  // Only the drive letter's case differs from item 1, and that is enough for no match. A failed
  // lookup returns null and raises no error.
  EXPECT_EQ(mappings->MappingFromLocal(R"(c:\p\a.doc)"), nullptr);
  EXPECT_EQ(mappings->MappingFromNetwork(R"(\\SRV\SHARE\X.DOC)"), mappings->Item(1));
  EXPECT_EQ(mappings->MappingFromNetwork(R"(\\srv\share\none.doc)"), nullptr);
  EXPECT_EQ(mappings->Item(1)->ReferenceCount(), 2);
  // Indexes start at 1, so 4 is the first one past the end of three items.
  ExpectAutomationError([&] { mappings->Item(4); }, 9, "LqsPackage2");
}

TEST_F(NetworkMappingsTest, AddedMappingsAreAppendedAndWrittenBackOverAReadOnlyFile) {
  WriteMappingsFile(kThreeItems);
  auto project = NewProject("Mappings.lnm");
  {
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(project);
    auto fourth = mappings->Add();
    auto fifth = mappings->Add();
    // Numbering goes on from the three loaded items, so the new mappings get 4 and 5 at once,
    // before anything is written.
    EXPECT_EQ(fourth->Index(), 4);
    EXPECT_EQ(fifth->Index(), 5);
    // The shared parent is the root and not the Group of the second item: the text check below
    // finds both new items between the third item and the closing Mappings tag.
    EXPECT_EQ(fourth->Element()->ParentNode(), fifth->Element()->ParentNode());
    fourth->SetLocalPath(R"(C:\p\d.doc)");
    fourth->SetNetworkPath(R"(\\srv\share\d.doc)");
    // A negative count is stored as given, and it is read back as -1 after the reload as well.
    fourth->SetReferenceCount(-1);
    EXPECT_EQ(fourth->ReferenceCount(), -1);
    // The fifth mapping has had no count set, so it has no RefCount attribute. Reading it raises
    // an error and does not yield 0.
    ExpectAutomationError([&] { fifth->ReferenceCount(); }, 13, "LqsPackage2");
    fifth->SetLocalPath("x");
    mappings->Close();
  }
  ExpectReadOnlyAndHidden(R"(C:\Proj\Mappings.lnm)");
  const std::string text = AsciiOfUtf16File(ReadFile(R"(C:\Proj\Mappings.lnm)"));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind(kDeclaration, 0), 0u) << text;
  // Attributes in the order Local, Network, RefCount, after the loaded items.
  EXPECT_NE(text.find(R"(<Item Local="C:\p\c.doc" Network="\\srv\share\z.doc" RefCount="0"/>)"
                      R"(<Item Local="C:\p\d.doc" Network="\\srv\share\d.doc" RefCount="-1"/>)"
                      R"(<Item Local="x"/></Mappings>)"),
            std::string::npos)
      << text;

  // And it loads again.
  auto again = clsNetworkMappings::Create();
  again->SetProject(project);
  // The fifth item was written with a Local attribute alone, and it still counts when loaded.
  EXPECT_EQ(again->Count(), 5);
  EXPECT_EQ(again->Item(4)->ReferenceCount(), -1);
}

TEST_F(NetworkMappingsTest, RemoveRenumbersAndDropsTheItemOnceReleased) {
  WriteMappingsFile(kThreeItems);
  auto project = NewProject("Mappings.lnm");
  {
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(project);
    // This reference outlives the Remove call below. It keeps the item's element in the document
    // until it is released.
    auto second = mappings->Item(2);
    // With three items, 0 and 4 are the nearest indexes outside the valid range on either side. A
    // refused call must leave count and numbering as they were, so every index is checked after
    // each one.
    for (std::int32_t refused : {0, 4}) {
      ExpectAutomationError([&] { mappings->Remove(refused); }, 9, "LqsPackage2");
      for (std::int32_t i = 1; i <= 3; ++i) EXPECT_EQ(mappings->Item(i)->Index(), i) << "unchanged";
    }
    mappings->Remove(2);
    ASSERT_EQ(mappings->Count(), 2);
    EXPECT_EQ(mappings->Item(1)->Index(), 1);
    EXPECT_EQ(mappings->Item(2)->Index(), 2);
    EXPECT_EQ(mappings->Item(2)->LocalPath(), R"(C:\p\c.doc)");
    // The document is fetched through the removed mapping while that is still held, so it can be
    // queried after the release. The element count goes from 3 to 2 at the reset, not at Remove.
    auto document = second->Element()->OwnerDocument();
    EXPECT_EQ(document->GetElementsByTagName("Item")->Length(), 3) << "still held";
    second.reset();
    EXPECT_EQ(document->GetElementsByTagName("Item")->Length(), 2);
  }
  // A fresh object reads the file written at the end of the block. The removed item was released
  // before that, so two items are left.
  auto reread = clsNetworkMappings::Create();
  reread->SetProject(project);
  EXPECT_EQ(reread->Count(), 2);
}

TEST_F(NetworkMappingsTest, AnUnreadableFileFailsTheAssignmentAndIsNeverOverwritten) {
  const std::string garbage = "<Mappings><Item Local=";
  WriteMappingsFile(garbage);
  const std::string before = ReadFile(R"(C:\Proj\Mappings.lnm)");
  auto project = NewProject("Mappings.lnm");
  {
    auto mappings = clsNetworkMappings::Create();
    try {
      mappings->SetProject(project);
      // Reached only when SetProject throws nothing. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "the broken file was accepted";
    } catch (const LqsPackage2::AutomationError& error) {
      EXPECT_EQ(error.Number(), 75) << error.what();
      EXPECT_EQ(error.Source(), "LqsXml") << error.what();
      EXPECT_NE(error.Description().find("Mappings.lnm"), std::string::npos) << error.what();
    }
    // After the failed assignment the object can still be asked for its count, but it has no
    // document to add to, so Add raises an error.
    EXPECT_EQ(mappings->Count(), 0);
    ExpectAutomationError([&] { mappings->Add(); }, 91, "LqsPackage2.clsNetworkMappings.Add");
    mappings->Close();  // writes nothing either
  }
  // Compared after the block, so that both the explicit Close and the release of the object have
  // had their chance to write.
  EXPECT_EQ(ReadFile(R"(C:\Proj\Mappings.lnm)"), before);
  ExpectReadOnlyAndHidden(R"(C:\Proj\Mappings.lnm)");
}

TEST_F(NetworkMappingsTest, AssigningAnotherProjectWritesTheFirstOne) {
  MakeFolder(R"(C:\Other)");
  auto first = NewProject();
  auto second = std::make_shared<FakeProject>(R"(C:\Other)", "");
  auto mappings = clsNetworkMappings::Create();
  mappings->SetProject(first);
  mappings->Add()->SetLocalPath("first");
  // Assigning the second project first writes the mappings of the first, then starts on the
  // second's own set. The file in C:\Proj is checked while the same object is still in use.
  mappings->SetProject(second);
  EXPECT_EQ(mappings->Count(), 0);
  EXPECT_NE(AsciiOfUtf16File(ReadFile(R"(C:\Proj\Mappings.lnm)")).find(R"(<Item Local="first"/>)"),
            std::string::npos);
  // Assigning null is an error, but the pending set is written before it is raised. That is why
  // the file in C:\Other exists without a Close.
  ExpectAutomationError([&] { mappings->SetProject(nullptr); }, 91,
                        "LqsPackage2.clsNetworkMappings.Project[Set]");
  EXPECT_TRUE(ThreadFileSystem().FileExists(R"(C:\Other\Mappings.lnm)")) << "written before the refusal";
}

TEST_F(NetworkMappingsTest, CloseReportsAFailedWrite) {
  auto project = std::make_shared<FakeProject>(R"(Q:\Unmapped)", "");
  auto mappings = clsNetworkMappings::Create();
  // Assignment succeeds although the folder does not exist, so the trouble surfaces only at the
  // write. An explicit Close passes that error on to the caller.
  mappings->SetProject(project);
  // The save creates the project folder first, which has no existing folder above it.
  ExpectAutomationError([&] { mappings->Close(); }, 52, "modFileOperations.CreateFolderTree",
                        {R"(Q:\Unmapped)"});
}

// A mappings file that is not a regular file is neither read (a FIFO would
// never end) nor replaced, whether it is named by the project or about to be
// written under the default name.
TEST_F(NetworkMappingsTest, AMappingsFileThatIsNotARegularFileIsRefused) {
  const std::string path = R"(C:\Proj\Mappings.lnm)";
  for (const LqsTest::NonRegularFile& kind : LqsTest::NonRegularFiles()) {
    SCOPED_TRACE(kind.name);
    // The entry from the previous round may be of any kind, a folder included, so it is removed
    // whole before the next one is made.
    std::filesystem::remove_all(Host(path));
    LqsTest::MakeNonRegularFile(kind.name, Host(path), Host(R"(D:\elsewhere)"));
    // The kind is recorded before either attempt and compared after both, which shows that neither
    // the read nor the write replaced the entry.
    const std::string before = LqsTest::Kind(Host(path));

    // A project that names the entry is refused at assignment. The Close that follows must then do
    // nothing and raise nothing.
    auto named = clsNetworkMappings::Create();
    ExpectAutomationError([&] { named->SetProject(NewProject("Mappings.lnm")); }, 75,
                          "LqsPackage2.clsNetworkMappings.Project[Set]", {path, kind.described});
    named->Close();

    // A project that names no file is accepted even with the entry under the default name. The
    // refusal comes only when Close tries to write there, and its source is SaveMappings.
    auto fresh = clsNetworkMappings::Create();
    fresh->SetProject(NewProject());
    fresh->Add()->SetLocalPath("a");
    ExpectAutomationError([&] { fresh->Close(); }, 75, "LqsPackage2.clsNetworkMappings.SaveMappings",
                          {path, kind.described});
    EXPECT_EQ(LqsTest::Kind(Host(path)), before);
  }
}

// Processes that count the same mappings up and down at the same time lose
// no change: each use reads the file as the previous use left it. Every
// child counts one shared mapping up (the first use of all creates it),
// counts a seeded one down, and adds one of its own.
TEST_F(NetworkMappingsTest, ProcessesSharingTheFileLoseNoCount) {
  // Eight children with 50 rounds each make 400 changes to each of the two common counts: the
  // shared one must end at 400, the seeded one at 1000 - 400 = 600. The seed is large enough to
  // stay above zero throughout.
  constexpr int kProcesses = 8;
  constexpr int kRounds = 50;
  WriteMappingsFile(R"(<Mappings><Item Local="C:\p\down.doc" Network="\\srv\share\down.doc" RefCount="1000"/></Mappings>)");
  // One complete cycle of reading, changing and writing, with a new object each time. No count is
  // lost only if the span from SetProject to Close excludes the other processes; keeping one
  // object open across rounds would not test that.
  const auto use = [&](const auto& work) {
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(NewProject("Mappings.lnm"));
    work(*mappings);
    mappings->Close();
  };
  const auto statuses = LqsTest::RunInProcesses(kProcesses, [&](const int child) {
    for (int round = 0; round < kRounds; ++round) {
      use([&](clsNetworkMappings& mappings) {
        // Lookup and addition happen within the same use. Were they split in two, several children
        // could find nothing and each add the mapping, and the final number of items would be too
        // high.
        if (auto shared = mappings.MappingFromLocal(R"(C:\p\shared.doc)")) {
          shared->SetReferenceCount(shared->ReferenceCount() + 1);
        } else {
          auto added = mappings.Add();
          added->SetLocalPath(R"(C:\p\shared.doc)");
          added->SetNetworkPath(R"(\\srv\share\shared.doc)");
          added->SetReferenceCount(1);
        }
      });
      // The downward count has a use of its own, so each round opens and writes the file twice and
      // gives the children more chances to interleave.
      use([&](clsNetworkMappings& mappings) {
        auto down = mappings.MappingFromNetwork(R"(\\srv\share\down.doc)");
        down->SetReferenceCount(down->ReferenceCount() - 1);
      });
    }
    // Each child adds a path no other child uses, so an addition overwritten by another process
    // shows up as a missing item.
    use([&](clsNetworkMappings& mappings) {
      auto own = mappings.Add();
      own->SetLocalPath("C:\\p\\child" + std::to_string(child) + ".doc");
      own->SetNetworkPath("\\\\srv\\share\\child" + std::to_string(child) + ".doc");
      own->SetReferenceCount(1);
    });
  });
  LqsTest::ExpectEveryProcessSucceeded(statuses, "counting the mappings");

  auto mappings = clsNetworkMappings::Create();
  mappings->SetProject(NewProject("Mappings.lnm"));
  // The shared and the seeded mapping plus one for each of the eight children make 10. A duplicate
  // of the shared mapping would raise this number.
  ASSERT_EQ(mappings->Count(), 2 + kProcesses);
  EXPECT_EQ(mappings->MappingFromLocal(R"(C:\p\shared.doc)")->ReferenceCount(), kProcesses * kRounds);
  EXPECT_EQ(mappings->MappingFromLocal(R"(C:\p\down.doc)")->ReferenceCount(), 1000 - kProcesses * kRounds);
  for (int child = 0; child < kProcesses; ++child)
    EXPECT_NE(mappings->MappingFromLocal("C:\\p\\child" + std::to_string(child) + ".doc"), nullptr) << child;
  mappings->Close();
}

// A mappings file under the default name is the project's even when the
// project names none, or names one that is gone: another process may have
// written it for this project. It is read, never replaced by an empty set.
TEST_F(NetworkMappingsTest, AFileUnderTheDefaultNameIsReadWhenTheProjectNamesNoOther) {
  for (const std::string name : {"", "Missing.lnm"}) {
    SCOPED_TRACE("named \"" + name + "\"");
    // The file is written anew in each round, because the round before leaves the count at 4 and
    // the test starts from 3.
    WriteMappingsFile(R"(<Mappings><Item Local="C:\p\a.doc" Network="\\srv\share\a.doc" RefCount="3"/></Mappings>)");
    auto project = NewProject(name);
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(project);
    EXPECT_EQ(project->MappingsFileName(), "Mappings.lnm");
    ASSERT_EQ(mappings->Count(), 1);
    mappings->Item(1)->SetReferenceCount(4);
    mappings->Close();

    // The second object gets a project that names the file outright. Finding the old path with the
    // count 4 shows that the change went into the existing file and that its item was kept.
    auto again = clsNetworkMappings::Create();
    again->SetProject(NewProject("Mappings.lnm"));
    ASSERT_EQ(again->Count(), 1);
    EXPECT_EQ(again->Item(1)->LocalPath(), R"(C:\p\a.doc)");
    EXPECT_EQ(again->Item(1)->ReferenceCount(), 4);
    again->Close();
  }
}

}  // namespace
