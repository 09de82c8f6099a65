#pragma once
// A manager's workspace with one project, on temporary mapped drives, in
// each of the two stores: every test of a suite made with
// LQS_ON_BOTH_STORES runs once on SQLite and once on PostgreSQL.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lqsdb/Workspace.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/PgServer.h"
#include "tests/common/TempDrives.h"

namespace LqsDbTest {

using namespace LqsPackage2::LqsDb;

inline const std::string kProjectId = "{PROJ-0001}";

// Project "Manuals" in C:\Proj, source language 9, targets 7 (groups A7, B7)
// and 12 (group A12), reference sets at project, language 7 and group A7,
// DTD settings on at project and group B7, three project files.
inline ProjectSpec ManagerProject() {
  ProjectSpec p;
  p.projectId = kProjectId;
  p.name = "Manuals";
  p.folder = "C:\\Proj";
  p.sourceLanguageId = 9;
  p.rootProjectId = "{ROOT-0001}";
  p.parentProjectId = "{PARENT-0001}";
  p.referenceFiles = {"REF-P", {"\\ref\\style.pdf", "\\ref\\terms.xls"}};
  p.dtd = {true, "dtd\\p1.dtd", "C:\\abs\\p2.dtd"};
  TargetLanguageSpec de;
  de.languageId = 7;
  de.folder = "C:\\Proj\\de";
  de.serverTermbaseDescriptor = "server=tb1;lang=7";
  de.referenceFiles = {"REF-7", {"\\ref\\de.pdf"}};
  de.fileGroups = {FileGroupSpec{"A7", {"REF-A7", {"\\ref\\a7.doc"}}, {}},
                   FileGroupSpec{"B7", {}, {true, "b7\\first.dtd", ""}}};
  TargetLanguageSpec fr;
  fr.languageId = 12;
  fr.folder = "C:\\Proj\\lang\\fr";
  fr.fileGroups = {FileGroupSpec{"A12", {}, {}}};
  p.targetLanguages = {de, fr};
  p.projectFiles = {
      ProjectFileSpec{"F-1", 101, "Guide", "\\de\\guide.doc", {"\\de\\guide.png", "\\de\\logo.gif"}, 0, "A7"},
      ProjectFileSpec{"F-2", 102, "Notes", "\\de\\notes.txt", {}, 2, "B7"},
      ProjectFileSpec{"F-3", 103, "Guide FR", "\\lang\\fr\\guide.doc", {"\\lang\\fr\\guide.png"}, 3, "A12"}};
  return p;
}

enum class StoreKind { kSqlite, kPostgres };

inline std::string StoreName(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::kSqlite ? "Sqlite" : "Postgres";
}

// A test on either store. Location() turns the workspace a test names for
// SQLite (a file path, or ":memory:") into this run's store: unchanged on
// SQLite; on PostgreSQL a new database for each name (each ":memory:" one
// of its own, as each is private), dropped after the test. The PostgreSQL
// cases skip, saying why, where no server can run.
class StoreTest : public LqsTest::TempDrives, public ::testing::WithParamInterface<StoreKind> {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    if (Server()) {
      const std::string missing = LqsTest::PgServerMissing();
      if (!missing.empty()) GTEST_SKIP() << missing;
    }
  }
  void TearDown() override {
    for (const auto& [name, conninfo] : databases_) LqsTest::PgDropDatabase(conninfo);
    TempDrives::TearDown();
  }

  bool Server() const { return GetParam() == StoreKind::kPostgres; }

  std::string Location(const std::string& sqliteLocation) {
    if (!Server()) return sqliteLocation;
    if (sqliteLocation == ":memory:") {
      const std::string conninfo = LqsTest::PgCreateDatabase();
      databases_.emplace("#" + std::to_string(databases_.size()), conninfo);
      return conninfo;
    }
    auto& conninfo = databases_[sqliteLocation];
    if (conninfo.empty()) conninfo = LqsTest::PgCreateDatabase();
    return conninfo;
  }

  // What error descriptions show of a location.
  std::string Shown(const std::string& location) const { return Workspace::DisplayLocation(location); }

 private:
  std::map<std::string, std::string> databases_;
};

#define LQS_ON_BOTH_STORES(Suite)                                                                        \
  INSTANTIATE_TEST_SUITE_P(Stores, Suite,                                                               \
                           ::testing::Values(::LqsDbTest::StoreKind::kSqlite, ::LqsDbTest::StoreKind::kPostgres), \
                           ::LqsDbTest::StoreName)

class LqsDbFixture : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    manager = Workspace::Open(Location(":memory:"));
    manager->SetUser("Mia Manager", "mia@example.org");
    project = manager->CreateProject(ManagerProject());
  }

  // A request with files F-1 (7), F-2 (7, as reference) and F-3 (12), two
  // translation memories, a termbase and sender data, stored in the project.
  PackageDataPtr FilledRequest() {
    auto record = project->Packages()->AddRecord("Spring batch", 1);
    record->SetDescription("Manuals \"spring\" batch");
    record->Files()->Add(7, "F-1", false);
    record->Files()->Add(7, "F-2", true);
    record->Files()->Add(12, "F-3", false);
    record->SetIncludeFileTypes("3,12,40");
    record->SetContentsFilePath("C:\\Out\\Contents.xml");
    record->SetSenderName("Mia Manager");
    record->SetSenderEmail("mia@example.org");
    record->AddReferenceFilesId("REF-P");
    manager->AddResource(record, ResourceList::TranslationMemories,
                         {7, kLocationLanguage, "mem\\de.tm", "C:\\Proj\\de\\mem\\de.tm"});
    manager->AddResource(record, ResourceList::TranslationMemories,
                         {12, kLocationNetwork, "fr.tm", "\\\\srv\\share\\tm\\fr.tm"});
    manager->AddResource(record, ResourceList::Termbases, {7, kLocationLanguageServer, "", ""});
    return record;
  }

  WorkspacePtr manager;
  ProjectPtr project;
};

}  // namespace LqsDbTest
