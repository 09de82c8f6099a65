// What only a workspace on a server has: passwords that no message shows,
// the client library's own ways of keeping them off the command line,
// projects that are written to side by side, and a connection cut or a
// server stopped in the middle of an import.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "tests/common/Processes.h"
#include "tests/common/RunCommand.h"
#include "tests/lqsdb/LqsDbFixture.h"

namespace LqsDbTest {
namespace {

using LqsTest::ExpectAutomationError;

const std::string kDataFile = "D:\\Tmp\\request.lqpd";

// The error `action` raises (number 0 when none).
template <class Action>
LqsPackage2::AutomationError ErrorOf(Action&& action) {
  try {
    action();
  } catch (const LqsPackage2::AutomationError& error) {
    return error;
  }
  return LqsPackage2::AutomationError(0, "", "nothing was raised");
}

class ServerTest : public LqsDbFixture {
 protected:
  void SetUp() override {
    LqsDbFixture::SetUp();
    if (IsSkipped()) return;
    MakeFolder("D:\\Tmp");
    FilledRequest()->WritePackageDataFile(kDataFile);
  }

  // A translator's workspace at `location` holding the request's project,
  // and the request as read from its data file, to import.
  struct Translator {
    WorkspacePtr workspace;
    ProjectPtr project;
    PackageDataPtr received;
  };
  Translator TranslatorAt(const std::string& location, int busyTimeoutMs = 5000) {
    Translator t;
    t.workspace = Workspace::Open(location, busyTimeoutMs);
    t.project = t.workspace->SystemDb()->ProjectExists(kProjectId)
                    ? t.workspace->UserData()->OpenProject(kProjectId)
                    : t.workspace->UserData()->CreateProject("D:\\Work", kDataFile);
    t.received = t.workspace->SystemDb()->ReadPackageDataFile(kDataFile);
    return t;
  }

  // A login role with a password, let in by password only.
  std::string PasswordRole(const std::string& password) {
    static std::mt19937 engine{std::random_device{}()};
    const std::string role = "pw_" + std::to_string(engine() % 1000000);
    EXPECT_EQ(LqsTest::PgExecute("CREATE ROLE " + role + " LOGIN SUPERUSER PASSWORD '" + password + "'"), "");
    const std::string hba = LqsTest::PgServerDataDir() + "/pg_hba.conf";
    // Tests running at once share the server: one edit of its rules at a
    // time, or one test's line can be lost in another's rewrite.
    const int lock = ::open((hba + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(lock, 0);
    EXPECT_EQ(::flock(lock, LOCK_EX), 0);
    std::ifstream in(hba);
    const std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::ofstream(hba) << "local all " << role << " scram-sha-256\n" << rest;
    EXPECT_EQ(LqsTest::PgExecute("SELECT pg_reload_conf()"), "");
    // The server reloads its rules after the call returns: wait until the
    // role is no longer let in without its password.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      PGconn* probe = PQconnectdb((HostPart() + " user=" + role + " dbname=postgres").c_str());
      const bool letIn = PQstatus(probe) == CONNECTION_OK;
      PQfinish(probe);
      if (!letIn) break;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the server did not take the new rule for " << role;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(lock);
    return role;
  }

  // The server's connection text without its user and database.
  static std::string HostPart() {
    const std::string conninfo = LqsTest::PgServerConninfo();
    return conninfo.substr(0, conninfo.find(" user="));
  }
};

// Whatever fails, the description names the server and never the password.
TEST_P(ServerTest, NoMessageShowsThePassword) {
  const std::string secret = "Se-cr3t_pw";
  const std::string role = PasswordRole(secret);
  const std::string database = LqsTest::PgDatabaseName(Location("C:\\Ws\\pw.lqdb"));
  const std::string good = HostPart() + " user=" + role + " password=" + secret + " dbname=" + database;
  Workspace::Open(good)->SetUser("Pat", "");

  struct Case {
    std::string what;
    std::string location;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"wrong password", HostPart() + " user=" + role + " password=" + secret + "x dbname=" + database,
       "password authentication failed"},
      {"unreachable host", "host=/nonexistent/dir user=" + role + " password=" + secret, "could not be reached"},
      {"unknown database", "postgresql://" + role + ":" + secret + "@/nodb?" + "host=" + HostPart().substr(5, HostPart().find(' ') - 5),
       "could not be reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = ErrorOf([&] { Workspace::Open(c.location); });
    EXPECT_EQ(error.Number(), 75) << error.Description();
    EXPECT_NE(error.Description().find(c.fragment), std::string::npos) << error.Description();
    EXPECT_NE(error.Description().find(Workspace::DisplayLocation(c.location)), std::string::npos)
        << error.Description();
    EXPECT_EQ(error.Description().find(secret), std::string::npos) << error.Description();
  }

  // TLS options reach the client library as they are given: over the
  // server's socket it has no use for TLS, and a bad mode is its error.
  Workspace::Open(good + " sslmode=require sslrootcert=/nonexistent")->SetUser("Pat", "");
  const auto tls = ErrorOf([&] { Workspace::Open(good + " sslmode=bogus"); });
  EXPECT_EQ(tls.Number(), 75);
  EXPECT_NE(tls.Description().find("sslmode"), std::string::npos) << tls.Description();
  EXPECT_EQ(tls.Description().find(secret), std::string::npos) << tls.Description();

  // A server going away under an open workspace.
  auto ws = Workspace::Open(good);
  EXPECT_EQ(LqsTest::PgExecute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role + "'"), "");
  const auto error = ErrorOf([&] { ws->SetUser("Lost", ""); });
  EXPECT_EQ(error.Number(), 75);
  EXPECT_NE(error.Description().find("connection to the workspace server was lost"), std::string::npos)
      << error.Description();
  EXPECT_EQ(error.Description().find(secret), std::string::npos) << error.Description();
}

// The client library's password file, service file and environment are
// the ways to keep a password out of the connection text.
TEST_P(ServerTest, APasswordFileOrAServiceFileSuppliesWhatTheTextLeavesOut) {
  const std::string secret = "file-only-pw";
  const std::string role = PasswordRole(secret);
  const std::string database = LqsTest::PgDatabaseName(Location("C:\\Ws\\pw.lqdb"));
  const std::string passwordless = HostPart() + " user=" + role + " dbname=" + database;
  const std::string passfile = HostRoot() + "/pgpass";
  std::ofstream(passfile) << "*:*:*:" << role << ":" << secret << "\n";
  ASSERT_EQ(::chmod(passfile.c_str(), 0600), 0);
  const std::string servicefile = HostRoot() + "/pg_service.conf";
  std::ofstream(servicefile) << "[lqs]\n" << [&] {
    std::string lines;
    std::string text = passwordless + " password=" + secret;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t space = text.find(' ', at);
      lines += text.substr(at, space - at) + "\n";
      at = space == std::string::npos ? text.size() : space + 1;
    }
    return lines;
  }();

  struct Case {
    std::string what;
    std::string variable;
    std::string value;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"password file", "PGPASSFILE", passfile, passwordless},
      {"service file", "PGSERVICEFILE", servicefile, "service=lqs"},
      {"environment", "PGPASSWORD", secret, passwordless},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf([&] { Workspace::Open(c.location); }).Number(), 75);
    ::setenv(c.variable.c_str(), c.value.c_str(), 1);
    Workspace::Open(c.location)->SetUser(c.what, "");
    ::unsetenv(c.variable.c_str());
    EXPECT_EQ(Workspace::Open(passwordless + " password=" + secret)->UserData()->UserName(), c.what);
  }
}

// A list handed out before reads again once another connection (another
// process, another machine) committed a write. A SQLite list sees only its
// own connection's writes: reading the file's version at every use would
// cost a build's reads half their speed.
TEST_P(ServerTest, AListSeesWhatAnotherConnectionCommitted) {
  const std::string location = Location("C:\\Ws\\lists.lqdb");
  auto ws = TranslatorAt(location);
  auto packages = ws.project->Packages();
  ASSERT_EQ(packages->Count(), 0);
  auto other = TranslatorAt(location);
  other.project->Packages()->Import(other.received);
  ASSERT_EQ(packages->Count(), 1);
  EXPECT_EQ(packages->Item(1)->Files()->Count(), 3);
  // Inside a batch the list holds what the batch read and wrote.
  auto batch = ws.workspace->BeginBatch();
  ws.project->Packages()->AddRecord("Mine", kKindRequest);
  EXPECT_EQ(packages->Count(), 2);
}

// A copy that does not read back as its source is refused naming the
// first difference, and leaves its target as it was: here the target
// server changes every file name it is given.
TEST_P(ServerTest, ACopyThatDiffersFromItsSourceIsUndone) {
  MakeFolder("C:\\Ws");
  const std::string from = "C:\\Ws\\from.lqdb";
  Workspace::Open(from)->CreateProject(ManagerProject());
  const std::string to = Location("D:\\Ws\\to.lqdb");
  Workspace::Open(to);
  ASSERT_EQ(LqsTest::PgExecute("CREATE FUNCTION rename() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                               "NEW.display_name := NEW.display_name || ' (changed)'; RETURN NEW; END $$;"
                               "CREATE TRIGGER rename BEFORE INSERT ON project_file FOR EACH ROW EXECUTE FUNCTION rename()",
                               LqsTest::PgDatabaseName(to)),
            "");
  ExpectAutomationError([&] { Workspace::Copy(from, to); }, 75, "LqsDb.Workspace.Copy",
                        {"differs from its source", "\"Guide\"", "\"Guide (changed)\"", Shown(to)});
  EXPECT_TRUE(Workspace::Open(to)->ProjectIds().empty());
}

// A write to one project holds only that project's row: another project
// of the same workspace is written beside it, the same project waits and
// then fails as a locked SQLite file does.
TEST_P(ServerTest, WritesToOneProjectDoNotHoldUpAnother) {
  const std::string location = Location("C:\\Ws\\shared.lqdb");
  auto first = TranslatorAt(location);
  ProjectSpec other;
  other.projectId = "{PROJ-0002}";
  other.folder = "C:\\Other";
  other.projectFiles = {ProjectFileSpec{"O-1", 1, "One", "\\one.doc", {}, 0, ""}};
  first.workspace->CreateProject(other);

  auto batch = first.workspace->BeginBatch();
  first.project->Packages()->Import(first.received);

  auto second = Workspace::Open(location, 200);
  auto record = second->UserData()->OpenProject("{PROJ-0002}")->Packages()->AddRecord("Beside", kKindRequest);
  record->Files()->Add(0, "O-1", false);
  const auto blocked = TranslatorAt(location, 200);
  ExpectAutomationError([&] { blocked.project->Packages()->Import(blocked.received); }, 70,
                        "LqsDb.PackageList.Import", {"locked by another connection", Shown(location)});
  batch.Commit();
  EXPECT_EQ(second->UserData()->OpenProject(kProjectId)->Packages()->Count(), 1);
  EXPECT_EQ(first.workspace->UserData()->OpenProject("{PROJ-0002}")->Packages()->Item(1)->Files()->Count(), 1);
}

// The connection cut at one row after another of an import: each import
// fails naming the server, and the workspace holds the record whole or
// not at all; the next import of the same record then succeeds.
TEST_P(ServerTest, AnImportCutOffAtAnyRowLeavesNothing) {
  const std::string location = Location("C:\\Ws\\cut.lqdb");
  const std::string database = LqsTest::PgDatabaseName(location);
  TranslatorAt(location);
  // The server itself ends the importing session at the n-th row written
  // to the table named.
  ASSERT_EQ(LqsTest::PgExecute("CREATE SEQUENCE cut_rows; CREATE TABLE cut_at(n bigint, t text);"
                               "CREATE FUNCTION cut() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                               "IF EXISTS (SELECT 1 FROM cut_at WHERE t = TG_TABLE_NAME AND n = nextval('cut_rows')) "
                               "THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$;"
                               "CREATE TRIGGER cut_pr AFTER INSERT ON package_record FOR EACH ROW EXECUTE FUNCTION cut();"
                               "CREATE TRIGGER cut_pf AFTER INSERT ON package_file FOR EACH ROW EXECUTE FUNCTION cut();"
                               "CREATE TRIGGER cut_pl AFTER INSERT ON package_language FOR EACH ROW EXECUTE FUNCTION cut();"
                               "CREATE TRIGGER cut_ps AFTER INSERT ON package_resource FOR EACH ROW EXECUTE FUNCTION cut();",
                               database),
            "");
  const std::vector<std::pair<std::string, int>> cuts = {
      {"package_record", 1}, {"package_file", 1}, {"package_file", 3}, {"package_resource", 1}, {"package_language", 2}};
  for (const auto& [table, row] : cuts) {
    SCOPED_TRACE(table + " row " + std::to_string(row));
    ASSERT_EQ(LqsTest::PgExecute("TRUNCATE cut_at; INSERT INTO cut_at VALUES(" + std::to_string(row) + ", '" + table +
                                     "'); SELECT setval('cut_rows', 1, false)",
                                 database),
              "");
    auto t = TranslatorAt(location);
    const auto error = ErrorOf([&] { t.project->Packages()->Import(t.received); });
    EXPECT_EQ(error.Number(), 75);
    EXPECT_NE(error.Description().find("connection to the workspace server was lost"), std::string::npos)
        << error.Description();
    EXPECT_NE(error.Description().find(Shown(location)), std::string::npos) << error.Description();
    EXPECT_EQ(TranslatorAt(location).project->Packages()->Count(), 0);
  }
  ASSERT_EQ(LqsTest::PgExecute("TRUNCATE cut_at", database), "");
  auto t = TranslatorAt(location);
  t.project->Packages()->Import(t.received);
  ASSERT_EQ(t.project->Packages()->Count(), 1);
  EXPECT_EQ(t.project->Packages()->Item(1)->Files()->Count(), 3);
}

// The server stopped as by a crash while an import waits on it: the
// import fails naming the server (not its password), and once the server
// is back the workspace holds nothing of it.
TEST_P(ServerTest, AServerStoppedInTheMiddleOfAnImportLeavesNothing) {
  LqsTest::OwnPgServer server(HostRoot() + "/own");
  ASSERT_TRUE(server.Started());
  // The server trusts the socket; the password is there to be kept hidden.
  const std::string location = server.Conninfo() + " password=Never-Shown";
  const auto run = [&](const std::string& sql) {
    PGconn* conn = PQconnectdb(location.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    std::string value = PQresultStatus(result) == PGRES_TUPLES_OK ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    PQfinish(conn);
    return value;
  };
  TranslatorAt(location);
  // The import's second file entry waits, so that it is stopped mid-way.
  run("CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.position = 2 THEN PERFORM pg_sleep(60); END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER hold AFTER INSERT ON package_file FOR EACH ROW EXECUTE FUNCTION hold()");
  std::thread stopper([&] {
    for (int i = 0; i < 2000 && run("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") != "1"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.StopImmediately();
  });
  auto t = TranslatorAt(location);
  const auto error = ErrorOf([&] { t.project->Packages()->Import(t.received); });
  stopper.join();
  EXPECT_EQ(error.Number(), 75);
  EXPECT_NE(error.Description().find("connection to the workspace server was lost"), std::string::npos)
      << error.Description();
  EXPECT_NE(error.Description().find(Shown(location)), std::string::npos) << error.Description();
  EXPECT_EQ(error.Description().find("Never-Shown"), std::string::npos) << error.Description();
  // The workspace of the lost connection says so again rather than hang.
  EXPECT_EQ(ErrorOf([&] { t.project->Packages()->Count(); }).Number(), 75);

  server.Restart();
  run("DROP TRIGGER hold ON package_file");
  auto again = TranslatorAt(location);
  EXPECT_EQ(again.project->Packages()->Count(), 0);
  again.project->Packages()->Import(again.received);
  EXPECT_EQ(again.project->Packages()->Item(1)->Files()->Count(), 3);
}

INSTANTIATE_TEST_SUITE_P(Server, ServerTest, ::testing::Values(StoreKind::kPostgres), StoreName);

}  // namespace
}  // namespace LqsDbTest
