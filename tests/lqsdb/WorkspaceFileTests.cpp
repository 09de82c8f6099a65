// Workspaces in database files: persistence, the schema version, a
// workspace locked by another connection, and the exchange between a
// manager's and a translator's workspace.

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/common/Processes.h"
#include "tests/lqsdb/LqsDbFixture.h"

namespace LqsDbTest {
namespace {

using LqsTest::ExpectAutomationError;

class WorkspaceFileTest : public LqsTest::TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    MakeFolder("C:\\Ws");
    MakeFolder("D:\\Ws");
    MakeFolder("C:\\Out");
  }

  // Runs SQL on the host file through a connection of its own.
  void RawSql(const std::string& windowsPath, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Host(windowsPath).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
};

TEST_F(WorkspaceFileTest, ContentSurvivesClosingAndReopening) {
  {
    auto ws = Workspace::Open("C:\\Ws\\manager.lqdb");
    ws->SetUser("Mia", "mia@example.org");
    auto p = ws->CreateProject(ManagerProject());
    p->Packages()->AddRecord("Kept", 1)->Files()->Add(7, "F-1", false);
  }
  auto ws = Workspace::Open("C:\\Ws\\manager.lqdb");
  EXPECT_EQ(ws->UserData()->UserName(), "Mia");
  auto p = ws->UserData()->OpenProject(kProjectId);
  ASSERT_EQ(p->Packages()->Count(), 1);
  EXPECT_EQ(p->Packages()->Item(1)->PackageName(), "Kept");
  EXPECT_EQ(p->Packages()->Item(1)->Files()->Item(1)->FileData()->DisplayName(), "Guide");
}

TEST_F(WorkspaceFileTest, FilesThatAreNotWorkspacesOfThisVersionAreRefused) {
  // Versions this build does not know: newer ones, and numbers no build
  // ever wrote (the migration steps are indexed by version).
  const std::vector<std::pair<std::string, std::string>> versions = {
      {"99", "newer version (schema 99, this build knows 2)"},
      {"-1", "schema version -1, which this build does not know (it knows 2)"},
      {"-2147483648", "schema version -2147483648, which this build does not know (it knows 2)"},
  };
  for (const auto& [version, fragment] : versions) {
    SCOPED_TRACE(version);
    const std::string file = "C:\\Ws\\v" + version + ".lqdb";
    Workspace::Open(file);
    RawSql(file, "PRAGMA user_version = " + version);
    ExpectAutomationError([&] { Workspace::Open(file); }, 75, "LqsDb.Workspace.Open", {fragment, file});
  }

  RawSql("C:\\Ws\\other.db", "CREATE TABLE t(x)");
  ExpectAutomationError([&] { Workspace::Open("C:\\Ws\\other.db"); }, 75, "LqsDb.Workspace.Open",
                        {"not a workspace", "C:\\Ws\\other.db"});

  WriteFile("C:\\Ws\\text.lqdb", std::string(4096, 'x'));
  ExpectAutomationError([&] { Workspace::Open("C:\\Ws\\text.lqdb"); }, 75, "LqsDb.Workspace.Open",
                        {"C:\\Ws\\text.lqdb"});

  ExpectAutomationError([&] { Workspace::Open("C:\\Missing\\x.lqdb"); }, 76, "LqsDb.Workspace.Open",
                        {"C:\\Missing\\x.lqdb"});
}

// A workspace of the first schema, which had no project resources, opens
// with everything it held and takes them from then on.
TEST_F(WorkspaceFileTest, AWorkspaceOfTheFirstSchemaIsMigrated) {
  const std::string file = "C:\\Ws\\v1.lqdb";
  {
    auto workspace = Workspace::Open(file);
    workspace->SetUser("Old", "old@example.org");
    ProjectSpec definition;
    definition.projectId = "P-1";
    definition.folder = "C:\\P";
    workspace->CreateProject(definition);
  }
  RawSql(file, "DROP TABLE project_resource; PRAGMA user_version = 1;");
  auto workspace = Workspace::Open(file);
  EXPECT_EQ(workspace->UserData()->UserName(), "Old");
  workspace->AddProjectResource("P-1", ResourceList::TranslationMemories,
                                {0, kLocationProject, "a.tm", "C:\\P\\a.tm"});
  auto record = workspace->UserData()->OpenProject("P-1")->Packages()->AddRecord("R", kKindRequest);
  ASSERT_EQ(record->Tms()->Count(), 1);
  EXPECT_EQ(record->Tms()->Item(1)->Path(), "C:\\P\\a.tm");
  workspace.reset();
  RawSql(file, "SELECT 1");  // still a database
}

// Root may write to any file, so the write bits are what marks a workspace
// read-only; it is refused as a read-only package file is, and left as it was.
TEST_F(WorkspaceFileTest, AWorkspaceWithoutWriteBitsIsRefusedAndLeftAsItWas) {
  const std::string file = "C:\\Ws\\locked.lqdb";
  Workspace::Open(file)->SetUser("Kept", "");
  const std::string before = ReadFile(file);
  ASSERT_EQ(::chmod(Host(file).c_str(), 0444), 0);
  ExpectAutomationError([&] { Workspace::Open(file); }, 70, "LqsDb.Workspace.Open", {"read-only", file});
  EXPECT_EQ(ReadFile(file), before);
  ASSERT_EQ(::chmod(Host(file).c_str(), 0644), 0);
  EXPECT_EQ(Workspace::Open(file)->UserData()->UserName(), "Kept");
}

// Processes that open one new workspace file at the same time all wait for
// one another: setting up the file (its journal mode, its schema) never
// fails one of them as locked.
TEST_F(WorkspaceFileTest, ProcessesOpeningANewWorkspaceAtOnceAllGetIt) {
  constexpr int kProcesses = 6;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string file = "C:\\Ws\\new" + std::to_string(round) + ".lqdb";
    const auto statuses = LqsTest::RunInProcesses(kProcesses, [&](const int child) {
      Workspace::Open(file)->SetUser("User " + std::to_string(child), "");
    });
    LqsTest::ExpectEveryProcessSucceeded(statuses, "opening " + file);
    EXPECT_EQ(Workspace::Open(file)->UserData()->UserName().rfind("User ", 0), 0u);
  }
}

TEST_F(WorkspaceFileTest, AWriteLockHeldElsewhereFailsClearlyAfterTheBusyTimeout) {
  auto ws = Workspace::Open("C:\\Ws\\shared.lqdb", 100);
  ws->SetUser("Before", "");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Host("C:\\Ws\\shared.lqdb").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  ExpectAutomationError([&] { ws->SetUser("After", ""); }, 70, "LqsDb.Workspace.SetUser",
                        {"locked by another connection", "C:\\Ws\\shared.lqdb"});
  // Readers are not held up by the writer.
  EXPECT_EQ(ws->UserData()->UserName(), "Before");

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ws->SetUser("After", "");
  EXPECT_EQ(ws->UserData()->UserName(), "After");
}

// The host may check a file out through another connection (another tool
// of the workspace) while the build holds the file's record.
TEST_F(WorkspaceFileTest, AFileRecordShowsACheckoutMadeThroughAnotherConnection) {
  auto build = Workspace::Open("C:\\Ws\\shared.lqdb");
  build->CreateProject(ManagerProject());
  auto record = build->ProjectFile(kProjectId, "F-1");
  ASSERT_EQ(record->PackageState(), 0);
  Workspace::Open("C:\\Ws\\shared.lqdb")->SetPackageState(kProjectId, "F-1", 2);
  EXPECT_EQ(record->PackageState(), 2);
}

// A batch makes many writes one commit: another connection sees none of
// them until Commit(), a failed write inside undoes only itself, and a
// batch that ends without Commit() undoes everything.
TEST_F(WorkspaceFileTest, ABatchCommitsItsWritesTogether) {
  auto ws = Workspace::Open("C:\\Ws\\batch.lqdb");
  auto project = ws->CreateProject(ManagerProject());
  auto other = Workspace::Open("C:\\Ws\\batch.lqdb");
  const auto otherCount = [&] { return other->UserData()->OpenProject(kProjectId)->Packages()->Count(); };

  auto batch = ws->BeginBatch();
  auto record = project->Packages()->AddRecord("Build", 1);
  auto files = record->Files();
  files->Add(7, "F-1", false);
  ExpectAutomationError([&] { files->Add(7, "NO-SUCH-FILE", false); }, 5, "LqsDb.PackageFiles.Add",
                        {"NO-SUCH-FILE"});
  files->Add(12, "F-3", false);
  EXPECT_EQ(files->Count(), 2);
  EXPECT_EQ(otherCount(), 0);
  batch.Commit();
  EXPECT_EQ(otherCount(), 1);
  auto seen = other->UserData()->OpenProject(kProjectId)->Packages()->Item(1);
  EXPECT_EQ(seen->Files()->Count(), 2);
  EXPECT_EQ(seen->Languages()->Count(), 2);

  {
    auto abandoned = ws->BeginBatch();
    project->Packages()->AddRecord("Dropped", 1);
    EXPECT_EQ(project->Packages()->Count(), 2);
  }
  EXPECT_EQ(project->Packages()->Count(), 1);
  EXPECT_EQ(otherCount(), 1);
}

TEST_F(WorkspaceFileTest, ManagerAndTranslatorExchangeARequestAndItsReturn) {
  const std::string requestFile = "C:\\Out\\request.lqpd";
  const std::string returnFile = "C:\\Out\\return.lqpd";
  auto manager = Workspace::Open("C:\\Ws\\manager.lqdb");
  auto translator = Workspace::Open("D:\\Ws\\translator.lqdb");
  translator->SetUser("Tom Translator", "tom@example.org");

  auto managerProject = manager->CreateProject(ManagerProject());
  auto request = managerProject->Packages()->AddRecord("Batch", 1);
  request->Files()->Add(7, "F-1", false);
  request->Files()->Add(12, "F-3", false);
  request->WritePackageDataFile(requestFile);

  // The translator does not know the project yet, makes it, and imports.
  auto received = translator->SystemDb()->ReadPackageDataFile(requestFile);
  ASSERT_FALSE(translator->SystemDb()->ProjectExists(received->ProjectId()));
  auto local = translator->UserData()->CreateProject("D:\\Work", requestFile);
  local->Packages()->Import(received);

  // The translator answers from the local record.
  auto localRequest = local->Packages()->ItemById(request->PackageId());
  EXPECT_EQ(localRequest->Kind(), kKindReceivedRequest);
  auto reply = localRequest->CreateReplyRecord();
  reply->SetSenderName(translator->UserData()->UserName());
  reply->WritePackageDataFile(returnFile);

  // The manager reads the return: it answers the request and imports.
  auto returned = manager->SystemDb()->ReadPackageDataFile(returnFile);
  EXPECT_EQ(returned->Kind(), kKindReceivedReply);
  EXPECT_EQ(returned->RequestId(), request->PackageId());
  EXPECT_EQ(returned->PackageId(), reply->PackageId());
  EXPECT_EQ(returned->SenderName(), "Tom Translator");
  ASSERT_TRUE(manager->SystemDb()->ProjectExists(returned->ProjectId()));
  auto reopened = manager->UserData()->OpenProject(returned->ProjectId());
  reopened->Packages()->Import(returned);

  // Each side now holds what the other sent, found the way an "already
  // imported" check looks: same package id (exact) and same kind.
  const auto holds = [](const ProjectPtr& p, const std::string& id, std::int32_t kind) {
    for (const auto& r : *p->Packages())
      if (r->PackageId() == id && r->Kind() == kind) return true;
    return false;
  };
  EXPECT_TRUE(holds(reopened, reply->PackageId(), kKindReceivedReply));
  EXPECT_TRUE(holds(reopened, request->PackageId(), kKindRequest));
  EXPECT_TRUE(holds(local, request->PackageId(), kKindReceivedRequest));
  EXPECT_TRUE(holds(local, reply->PackageId(), kKindReply));
  EXPECT_EQ(reopened->Packages()->ItemById(reply->PackageId())->Files()->Count(), 2);

  // And it is in the files, not only in the open connections.
  manager.reset();
  auto again = Workspace::Open("C:\\Ws\\manager.lqdb");
  EXPECT_TRUE(holds(again->UserData()->OpenProject(kProjectId), reply->PackageId(), kKindReceivedReply));
}

// A copy holds every project with what it holds, every record and the
// user; a workspace that already holds a project is not copied into.
TEST_F(WorkspaceFileTest, ACopyHoldsEverythingAndIsNotMadeOntoAProject) {
  const std::string from = "C:\\Ws\\from.lqdb";
  {
    auto ws = Workspace::Open(from);
    ws->SetUser("Mia", "mia@example.org");
    auto project = ws->CreateProject(ManagerProject());
    ws->AddProjectResource(kProjectId, ResourceList::Termbases, {7, kLocationProject, "t.tb", "C:\\Proj\\t.tb"});
    auto request = project->Packages()->AddRecord("Batch", kKindRequest);
    request->Files()->Add(7, "F-1", false);
    request->Files()->Add(12, "F-3", true);
    request->AddReferenceFilesId("REF-P");
    ws->AddResource(request, ResourceList::TranslationMemories, {7, kLocationLanguage, "m.tm", "C:\\Proj\\de\\m.tm"});
    request->CreateReplyRecord();
    ProjectSpec empty;
    empty.projectId = "P-2";
    empty.folder = "C:\\P2";
    ws->CreateProject(empty);
  }
  const CopyCounts counts = Workspace::Copy(from, "D:\\Ws\\to.lqdb");
  EXPECT_EQ(counts.projects, 2);
  EXPECT_EQ(counts.records, 2);
  EXPECT_EQ(counts.files, 3);

  auto to = Workspace::Open("D:\\Ws\\to.lqdb");
  EXPECT_EQ(to->UserData()->UserName(), "Mia");
  EXPECT_EQ(to->ProjectIds(), (std::vector<std::string>{kProjectId, "P-2"}));
  auto project = to->UserData()->OpenProject(kProjectId);
  ASSERT_EQ(project->Packages()->Count(), 2);
  auto request = project->Packages()->Item(1);
  EXPECT_EQ(request->Files()->Item(2)->FileData()->DisplayName(), "Guide FR");
  EXPECT_TRUE(request->Files()->Item(2)->AsReference());
  EXPECT_EQ(request->Tms()->Item(1)->Path(), "C:\\Proj\\de\\m.tm");
  EXPECT_EQ(project->Packages()->AddRecord("New", kKindRequest)->Tbs()->Item(1)->Path(), "C:\\Proj\\t.tb");

  ExpectAutomationError([&] { Workspace::Copy(from, "D:\\Ws\\to.lqdb"); }, 5, "LqsDb.Workspace.Copy",
                        {"already holds projects", "D:\\Ws\\to.lqdb"});
  EXPECT_EQ(Workspace::Open("D:\\Ws\\to.lqdb")->UserData()->OpenProject(kProjectId)->Packages()->Count(), 3);
}

}  // namespace
}  // namespace LqsDbTest
