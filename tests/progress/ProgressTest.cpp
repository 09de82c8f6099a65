// The progress observer: a small request built and imported reports its
// stages in order with the right counts; the observer is per thread.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lqsdb/Workspace.h"
#include "platform/progress/Progress.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "tests/package/ReceiveFixture.h"

namespace {

using namespace LqsPackage2;

// The countable part of an event, so that an expected sequence can be written as a list of
// literals. The item text is kept apart in items_.
struct Seen {
  ProgressStage stage;
  std::uint64_t done;
  std::uint64_t total;
};

bool operator==(const Seen& a, const Seen& b) {
  return a.stage == b.stage && a.done == b.done && a.total == b.total;
}

// GoogleTest prints mismatching values through this operator, which it finds only because it
// stands in the same namespace as Seen. The stage appears as its number, so two of three files
// reads as the stage number followed by ":2/3".
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << static_cast<int>(s.stage) << ":" << s.done << "/" << s.total;
}

class ProgressTest : public LqsTest::ReceiveTest {
 protected:
  void TearDown() override {
    // The observer captures this test object and stays installed for the thread, so it has to go
    // before the fixture does; a later event would otherwise write into destroyed vectors.
    SetProgressObserver({});
    // The workspace lets go of its database before the base fixture runs its own teardown.
    workspace_.reset();
    ReceiveTest::TearDown();
  }

  // Stage events other than compression, which depends on the archive's chunking.
  std::vector<Seen> Counted() const {
    std::vector<Seen> counted;
    for (const Seen& s : seen_)
      if (s.stage != ProgressStage::CompressingBytes) counted.push_back(s);
    return counted;
  }

  // Records the events of the calling thread from here on. Whether a test calls it before or after
  // BuildRequest decides if the events of the build are among them.
  void Observe() {
    SetProgressObserver([this](const ProgressEvent& e) {
      // Both vectors grow by one for each event, so the same index in seen_ and items_ means the
      // same event.
      seen_.push_back({e.Stage, e.Done, e.Total});
      items_.push_back(e.Item);
    });
  }

  // A request of two containers: two documents in one, a termbase in the other.
  void BuildRequest() {
    MakeFolder("C:\\Ws");
    workspace_ = LqsDb::Workspace::Open("C:\\Ws\\manager.lqdb");
    workspace_->SetUser("Mia Manager", "mia@example.org");
    LqsDb::ProjectSpec definition;
    definition.projectId = "PRJ-P";
    definition.name = "Progress";
    definition.folder = "C:\\Mgr";
    definition.sourceLanguageId = 1033;
    definition.targetLanguages.push_back({1031, "C:\\Mgr\\de", "", {}, {}, {}});
    definition.projectFiles.push_back({"F1", 1, "Guide", "\\guide.txt", {}, 0, ""});
    definition.projectFiles.push_back({"F2", 2, "Notes", "\\notes.txt", {}, 0, ""});
    workspace_->CreateProject(definition);
    // The size matters: the build test expects a compression total of at least these 5000 bytes.
    WriteFile("C:\\Mgr\\de\\guide.txt", std::string(5000, 'g'));
    WriteFile("C:\\Mgr\\de\\notes.txt", "notes to translate");
    WriteFile("C:\\Mgr\\terms\\glossary.tbx", "<martif/>");

    auto request = TrackedPackage();
    request->SetUserData(workspace_->UserData());
    request->SetSystemDb(workspace_->SystemDb());
    request->CreatePackage(workspace_->UserData()->OpenProject("PRJ-P"));
    request->SetPackageName("Spring");
    // The container with the documents is added before the one with the termbase, and the expected
    // sequences of the tests rely on this order.
    auto de = request->Containers()->Add(qsContainerTypeFile);
    de->SetLangId("1031");
    de->SetBaseFolder("C:\\Mgr\\de");
    for (const char* id : {"F1", "F2"})
      de->Files()->Add(qsPackageFileTypeFile)->SetFileData(workspace_->ProjectFile("PRJ-P", id));
    auto terms = request->Containers()->Add(qsContainerTypeFile);
    terms->SetBaseFolder("C:\\Mgr");
    terms->Files()->Add(qsPackageFileTypeTb)->SetBaseFile("C:\\Mgr\\terms\\glossary.tbx");
    request->BuildPackage("C:\\Out\\request.lqp", "C:\\Out\\request.xml");
  }

  LqsDb::WorkspacePtr workspace_;
  std::vector<Seen> seen_;
  std::vector<std::string> items_;
};

TEST_F(ProgressTest, BuildReportsFilesAndContainersInOrderWithTheirTotals) {
  Observe();
  BuildRequest();
  // Files are counted across the whole package and reported once per container: the first
  // container brings two of the three files, giving 2/3, and the second brings the last, giving
  // 3/3. Each container's archiving event follows its files.
  const std::vector<Seen> expected = {
      {ProgressStage::AddingFiles, 2, 3},         {ProgressStage::ArchivingContainers, 1, 2},
      {ProgressStage::AddingFiles, 3, 3},         {ProgressStage::ArchivingContainers, 2, 2},
  };
  EXPECT_EQ(Counted(), expected);
  // Compression is reported per container archive, never beyond its total,
  // and the bytes of the 5000-byte document are among them.
  std::uint64_t largestTotal = 0;
  for (const Seen& s : seen_)
    if (s.stage == ProgressStage::CompressingBytes) {
      EXPECT_LE(s.done, s.total);
      // Each container archive has its own total, so the largest is kept; the archive with only
      // the small termbase would not reach 5000.
      largestTotal = std::max(largestTotal, s.total);
    }
  EXPECT_GE(largestTotal, 5000u);
}

TEST_F(ProgressTest, ImportReportsEachExtractedFileAgainstTheContainersTotal) {
  BuildRequest();
  MakeFolder("D:\\Ws");
  const LqsDb::WorkspacePtr translator = LqsDb::Workspace::Open("D:\\Ws\\translator.lqdb");
  translator->SetUser("Tom Translator", "tom@example.org");
  auto received = TrackedPackage();
  received->SetUserData(translator->UserData());
  received->SetSystemDb(translator->SystemDb());
  received->OpenPackage("C:\\Out\\request.lqp", "D:\\Backup\\request.lqb");
  received->CreateProjectInstance("D:\\Work");
  received->ImportData();
  // Opened again, the package binds the project it made and extracts into it.
  received = TrackedPackage();
  received->SetUserData(translator->UserData());
  received->SetSystemDb(translator->SystemDb());
  received->OpenPackage("C:\\Out\\request.lqp", "D:\\Backup\\request2.lqb");
  // Installed only after opening and importing, so that seen_ holds nothing but the events of
  // extraction and can be compared without the filter in Counted.
  Observe();
  const auto containers = received->Containers();
  for (std::int32_t c = 1; c <= containers->Count(); ++c) containers->Item(c)->ExtractAll();
  // Unlike the build, extraction counts anew for each container: 1/2 and 2/2 for the documents,
  // then 1/1 for the termbase.
  const std::vector<Seen> expected = {
      {ProgressStage::ExtractingFiles, 1, 2},
      {ProgressStage::ExtractingFiles, 2, 2},
      {ProgressStage::ExtractingFiles, 1, 1},
  };
  EXPECT_EQ(seen_, expected);
  // The item is the path below the container's base folder, C:\Mgr, and not the full target path.
  EXPECT_EQ(items_.back(), "terms\\glossary.tbx");
}

TEST_F(ProgressTest, ObserverBelongsToTheThreadThatInstalledIt) {
  Observe();
  // A new thread starts without an observer, and reporting there does nothing. Joining first makes
  // it certain that the report is over when seen_ is checked.
  std::thread([] {
    EXPECT_FALSE(ProgressObserved());
    ReportProgress(ProgressStage::AddingFiles, 1, 1, "x");
  }).join();
  EXPECT_TRUE(seen_.empty());
  // A total of 0 reaches the observer unchanged, even though the done count is larger.
  ReportProgress(ProgressStage::ExtractingFiles, 1, 0, "y");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0], (Seen{ProgressStage::ExtractingFiles, 1, 0}));
  SetProgressObserver({});
  EXPECT_FALSE(ProgressObserved());
}

}  // namespace
