// Workspaces in database files: persistence, the schema version, a
// workspace locked by another connection, and the exchange between a
// manager's and a translator's workspace.

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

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

// The same on either store.
class WorkspaceStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    MakeFolder("C:\\Ws");
    MakeFolder("D:\\Ws");
    MakeFolder("C:\\Out");
  }

  // Runs SQL on the workspace at `location` through a connection of its own:
  // sqliteSql on SQLite, serverSql on a server.
  void RawSql(const std::string& location, const std::string& sqliteSql, const std::string& serverSql) {
    if (Server()) {
      EXPECT_EQ(LqsTest::PgExecute(serverSql, LqsTest::PgDatabaseName(location)), "");
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Host(location).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sqliteSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
};

TEST_P(WorkspaceStoreTest, ContentSurvivesClosingAndReopening) {
  const std::string location = Location("C:\\Ws\\manager.lqdb");
  {
    auto ws = Workspace::Open(location);
    ws->SetUser("Mia", "mia@example.org");
    auto p = ws->CreateProject(ManagerProject());
    p->Packages()->AddRecord("Kept", 1)->Files()->Add(7, "F-1", false);
  }
  auto ws = Workspace::Open(location);
  EXPECT_EQ(ws->UserData()->UserName(), "Mia");
  auto p = ws->UserData()->OpenProject(kProjectId);
  ASSERT_EQ(p->Packages()->Count(), 1);
  EXPECT_EQ(p->Packages()->Item(1)->PackageName(), "Kept");
  EXPECT_EQ(p->Packages()->Item(1)->Files()->Item(1)->FileData()->DisplayName(), "Guide");
}

TEST_P(WorkspaceStoreTest, WorkspacesOfAnotherVersionAreRefused) {
  // Versions this build does not know: newer ones, and numbers no build
  // ever wrote (the migration steps are indexed by version).
  const std::vector<std::pair<std::string, std::string>> versions = {
      {"99", "newer version (schema 99, this build knows 2)"},
      {"-1", "schema version -1, which this build does not know (it knows 2)"},
      {"-2147483648", "schema version -2147483648, which this build does not know (it knows 2)"},
  };
  for (const auto& [version, fragment] : versions) {
    SCOPED_TRACE(version);
    const std::string location = Location("C:\\Ws\\v" + version + ".lqdb");
    Workspace::Open(location);
    RawSql(location, "PRAGMA user_version = " + version, "UPDATE lqs_schema SET version = " + version);
    ExpectAutomationError([&] { Workspace::Open(location); }, 75, "LqsDb.Workspace.Open",
                          {fragment, Shown(location)});
  }

  const std::string other = Location("C:\\Ws\\other.db");
  RawSql(other, "CREATE TABLE t(x)", "CREATE TABLE t(x integer)");
  ExpectAutomationError([&] { Workspace::Open(other); }, 75, "LqsDb.Workspace.Open",
                        {"not a workspace", Shown(other)});
}

TEST_F(WorkspaceFileTest, FilesThatAreNoWorkspacesAreRefused) {
  WriteFile("C:\\Ws\\text.lqdb", std::string(4096, 'x'));
  ExpectAutomationError([&] { Workspace::Open("C:\\Ws\\text.lqdb"); }, 75, "LqsDb.Workspace.Open",
                        {"C:\\Ws\\text.lqdb"});

  ExpectAutomationError([&] { Workspace::Open("C:\\Missing\\x.lqdb"); }, 76, "LqsDb.Workspace.Open",
                        {"C:\\Missing\\x.lqdb"});
}

// A workspace of the first schema, which had no project resources, opens
// with everything it held and takes them from then on.
TEST_P(WorkspaceStoreTest, AWorkspaceOfTheFirstSchemaIsMigrated) {
  const std::string file = Location("C:\\Ws\\v1.lqdb");
  {
    auto workspace = Workspace::Open(file);
    workspace->SetUser("Old", "old@example.org");
    ProjectSpec definition;
    definition.projectId = "P-1";
    definition.folder = "C:\\P";
    workspace->CreateProject(definition);
  }
  RawSql(file, "DROP TABLE project_resource; PRAGMA user_version = 1;",
         "DROP TABLE project_resource; UPDATE lqs_schema SET version = 1");
  auto workspace = Workspace::Open(file);
  EXPECT_EQ(workspace->UserData()->UserName(), "Old");
  workspace->AddProjectResource("P-1", ResourceList::TranslationMemories,
                                {0, kLocationProject, "a.tm", "C:\\P\\a.tm"});
  auto record = workspace->UserData()->OpenProject("P-1")->Packages()->AddRecord("R", kKindRequest);
  ASSERT_EQ(record->Tms()->Count(), 1);
  EXPECT_EQ(record->Tms()->Item(1)->Path(), "C:\\P\\a.tm");
  workspace.reset();
  RawSql(file, "SELECT 1", "SELECT 1");  // still a database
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
TEST_P(WorkspaceStoreTest, ProcessesOpeningANewWorkspaceAtOnceAllGetIt) {
  constexpr int kProcesses = 6;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string file = Location("C:\\Ws\\new" + std::to_string(round) + ".lqdb");
    const auto statuses = LqsTest::RunInProcesses(kProcesses, [&](const int child) {
      Workspace::Open(file)->SetUser("User " + std::to_string(child), "");
    });
    LqsTest::ExpectEveryProcessSucceeded(statuses, "opening " + Shown(file));
    EXPECT_EQ(Workspace::Open(file)->UserData()->UserName().rfind("User ", 0), 0u);
  }
}

TEST_P(WorkspaceStoreTest, AWriteLockHeldElsewhereFailsClearlyAfterTheBusyTimeout) {
  const std::string location = Location("C:\\Ws\\shared.lqdb");
  auto ws = Workspace::Open(location, 100);
  ws->SetUser("Before", "");
  // Another connection holds the lock a write needs: all of SQLite's, or
  // on a server the table the user is kept in.
  sqlite3* other = nullptr;
  PGconn* server = nullptr;
  if (Server()) {
    server = PQconnectdb(location.c_str());
    ASSERT_EQ(PQstatus(server), CONNECTION_OK);
    PQclear(PQexec(server, "BEGIN; LOCK TABLE setting IN EXCLUSIVE MODE"));
  } else {
    ASSERT_EQ(sqlite3_open(Host(location).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }

  ExpectAutomationError([&] { ws->SetUser("After", ""); }, 70, "LqsDb.Workspace.SetUser",
                        {"locked by another connection", Shown(location)});
  // Readers are not held up by the writer.
  EXPECT_EQ(ws->UserData()->UserName(), "Before");

  if (Server()) {
    PQfinish(server);
  } else {
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  ws->SetUser("After", "");
  EXPECT_EQ(ws->UserData()->UserName(), "After");
}

// The host may check a file out through another connection (another tool
// of the workspace) while the build holds the file's record.
TEST_P(WorkspaceStoreTest, AFileRecordShowsACheckoutMadeThroughAnotherConnection) {
  const std::string location = Location("C:\\Ws\\shared.lqdb");
  auto build = Workspace::Open(location);
  build->CreateProject(ManagerProject());
  auto record = build->ProjectFile(kProjectId, "F-1");
  auto readTogether = build->ProjectFiles(kProjectId, {"F-1"});
  ASSERT_EQ(record->PackageState(), 0);
  Workspace::Open(location)->SetPackageState(kProjectId, "F-1", 2);
  EXPECT_EQ(record->PackageState(), 2);
  // Its values read with it count for nothing once another connection has
  // committed.
  EXPECT_EQ(readTogether[0]->ReadValues().packageState, 2);
}

// A batch makes many writes one commit: another connection sees none of
// them until Commit(), a failed write inside undoes only itself, and a
// batch that ends without Commit() undoes everything.
TEST_P(WorkspaceStoreTest, ABatchCommitsItsWritesTogether) {
  const std::string location = Location("C:\\Ws\\batch.lqdb");
  auto ws = Workspace::Open(location);
  auto project = ws->CreateProject(ManagerProject());
  auto other = Workspace::Open(location);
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

TEST_P(WorkspaceStoreTest, ManagerAndTranslatorExchangeARequestAndItsReturn) {
  const std::string requestFile = "C:\\Out\\request.lqpd";
  const std::string returnFile = "C:\\Out\\return.lqpd";
  const std::string managerLocation = Location("C:\\Ws\\manager.lqdb");
  auto manager = Workspace::Open(managerLocation);
  auto translator = Workspace::Open(Location("D:\\Ws\\translator.lqdb"));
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
  auto again = Workspace::Open(managerLocation);
  EXPECT_TRUE(holds(again->UserData()->OpenProject(kProjectId), reply->PackageId(), kKindReceivedReply));
}

// A copy holds every project with what it holds, every record and the
// user; a workspace that already holds a project is not copied into.
TEST_P(WorkspaceStoreTest, ACopyHoldsEverythingAndIsNotMadeOntoAProject) {
  const std::string from = Location("C:\\Ws\\from.lqdb");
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
  // Into this store, and on a server also to a file and from there back to
  // a server: every direction holds the same.
  std::string to = Location("D:\\Ws\\to.lqdb");
  const CopyCounts counts = Workspace::Copy(from, to);
  EXPECT_EQ(counts.projects, 2);
  EXPECT_EQ(counts.records, 2);
  EXPECT_EQ(counts.files, 3);
  if (Server()) {
    Workspace::Copy(from, "D:\\Ws\\file.lqdb");
    to = Location("D:\\Ws\\back.lqdb");
    Workspace::Copy("D:\\Ws\\file.lqdb", to);
  }

  auto ws = Workspace::Open(to);
  EXPECT_EQ(ws->UserData()->UserName(), "Mia");
  EXPECT_EQ(ws->ProjectIds(), (std::vector<std::string>{kProjectId, "P-2"}));
  auto project = ws->UserData()->OpenProject(kProjectId);
  ASSERT_EQ(project->Packages()->Count(), 2);
  auto request = project->Packages()->Item(1);
  EXPECT_EQ(request->Files()->Item(2)->FileData()->DisplayName(), "Guide FR");
  EXPECT_TRUE(request->Files()->Item(2)->AsReference());
  EXPECT_EQ(request->Tms()->Item(1)->Path(), "C:\\Proj\\de\\m.tm");
  EXPECT_EQ(project->Packages()->AddRecord("New", kKindRequest)->Tbs()->Item(1)->Path(), "C:\\Proj\\t.tb");

  ExpectAutomationError([&] { Workspace::Copy(from, to); }, 5, "LqsDb.Workspace.Copy",
                        {"already holds projects", Shown(to)});
  EXPECT_EQ(Workspace::Open(to)->UserData()->OpenProject(kProjectId)->Packages()->Count(), 3);
}

// Processes import and build into one workspace at once, into one project
// and into two: each ends with success or the clear error of a workspace
// held too long, and every record is whole. Two imports of one record
// leave one record, as one after the other would.
TEST_P(WorkspaceStoreTest, ImportsAndBuildsInSeveralProcessesKeepEveryRecordWhole) {
  const std::string dataFile = "C:\\Out\\request.lqpd";
  {
    auto sender = Workspace::Open(Location(":memory:"));
    auto request = sender->CreateProject(ManagerProject())->Packages()->AddRecord("Sent", kKindRequest);
    request->Files()->Add(7, "F-1", false);
    request->Files()->Add(7, "F-2", true);
    request->Files()->Add(12, "F-3", false);
    request->WritePackageDataFile(dataFile);
  }
  const std::string otherProject = "{PROJ-0002}";
  struct Case {
    std::string what;
    std::vector<std::string> work;  // per process: "import", or "build <project id>"
  };
  const std::vector<Case> cases = {
      {"two imports of one record", {"import", "import"}},
      {"an import beside builds", {"import", "build " + kProjectId, "build " + kProjectId}},
      {"builds into two projects", {"build " + kProjectId, "build " + otherProject, "build " + otherProject}},
      {"everything at once", {"import", "import", "build " + kProjectId, "build " + otherProject}},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    const std::string location = Location("C:\\Ws\\multi" + std::to_string(n) + ".lqdb");
    {
      auto ws = Workspace::Open(location);
      ws->CreateProject(ManagerProject());
      ProjectSpec other = ManagerProject();
      other.projectId = otherProject;
      ws->CreateProject(other);
    }
    const auto statuses = LqsTest::RunInProcesses(static_cast<int>(c.work.size()), [&](const int child) {
      const std::string& work = c.work[static_cast<std::size_t>(child)];
      try {
        auto ws = Workspace::Open(location, 20000);
        if (work == "import") {
          auto received = ws->SystemDb()->ReadPackageDataFile(dataFile);
          ws->UserData()->OpenProject(kProjectId)->Packages()->Import(received);
          return;
        }
        auto batch = ws->BeginBatch();
        auto record = ws->UserData()->OpenProject(work.substr(6))->Packages()->AddRecord(
            "Build " + std::to_string(child), kKindRequest);
        for (int round = 0; round < 20; ++round) {
          record->Files()->Add(7, "F-1", false);
          record->Files()->Add(12, "F-3", false);
        }
        batch.Commit();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d (%s): %s\n", child, work.c_str(), e.what());
        throw;
      }
    });
    LqsTest::ExpectEveryProcessSucceeded(statuses, c.what);

    auto ws = Workspace::Open(location);
    std::map<std::string, int> builds;
    int imported = 0;
    for (const auto& id : {kProjectId, otherProject}) {
      for (const auto& record : ws->UserData()->OpenProject(id)->Packages()) {
        if (record->Kind() == kKindReceivedRequest) {
          ++imported;
          EXPECT_EQ(record->Files()->Count(), 3);
          EXPECT_EQ(record->Files()->Item(3)->FileData()->Identifier(), "F-3");
        } else {
          ++builds[id];
          EXPECT_EQ(record->Files()->Count(), 40) << record->PackageName();
          EXPECT_EQ(record->Languages()->Count(), 2) << record->PackageName();
        }
      }
    }
    std::map<std::string, int> expected;
    bool imports = false;
    for (const auto& work : c.work) {
      if (work == "import") imports = true;
      else ++expected[work.substr(6)];
    }
    EXPECT_EQ(imported, imports ? 1 : 0);
    EXPECT_EQ(builds, expected);
  }
}

LQS_ON_BOTH_STORES(WorkspaceStoreTest);

}  // namespace
}  // namespace LqsDbTest
