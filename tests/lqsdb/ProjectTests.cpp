// The project side of the workspace: user data, project lookups, target
// languages, file groups, reference-file sets and DTD settings.

#include <optional>
#include <vector>

#include "tests/lqsdb/LqsDbFixture.h"

namespace LqsDbTest {
namespace {

using LqsTest::ExpectAutomationError;

// Checks what a workspace reports about a project against the literal values ManagerProject() puts
// in, so a change to that definition must be carried into the expectations here. Each test starts
// from the fixture's new workspace and reads through `manager` or `project`, so what one test
// writes is not seen by another. Failures are matched by error number, source and fragments of the
// message. {PROJ-0002} stands for a project that does not exist, except where a test creates it
// itself.
class ProjectTest : public LqsDbFixture {};

TEST_P(ProjectTest, UserDataGivesUserAndOpensProjectsByIdWithoutRegardToCase) {
  auto user = manager->UserData();
  EXPECT_EQ(user->UserName(), "Mia Manager");
  EXPECT_EQ(user->UserEmail(), "mia@example.org");

  // The id is asked for in lower case, but the opened project reports the spelling it was created
  // with.
  auto opened = user->OpenProject("{proj-0001}");
  EXPECT_EQ(opened->ProjectId(), kProjectId);
  EXPECT_EQ(opened->Name(), "Manuals");
  EXPECT_EQ(opened->RootProjectId(), "{ROOT-0001}");
  EXPECT_EQ(opened->ParentProjectId(), "{PARENT-0001}");
  EXPECT_EQ(opened->Folder(), "C:\\Proj");
  EXPECT_EQ(opened->SourceLanguageId(), 9);

  EXPECT_TRUE(manager->SystemDb()->ProjectExists(kProjectId));
  EXPECT_TRUE(manager->SystemDb()->ProjectExists("{Proj-0001}"));
  EXPECT_FALSE(manager->SystemDb()->ProjectExists("{PROJ-0002}"));

  ExpectAutomationError([&] { user->OpenProject("{PROJ-0002}"); }, 5, "LqsDb.UserData.OpenProject",
                        {"no project with the id \"{PROJ-0002}\""});
}

TEST_P(ProjectTest, ProjectFileGivesTheStoredRecordOrFails) {
  // The lower-case request finds the row, and the record gives the stored "F-1" rather than the
  // letters asked for.
  auto guide = manager->ProjectFile(kProjectId, "f-1");
  EXPECT_EQ(guide->Identifier(), "F-1");
  EXPECT_EQ(guide->SecondKey(), 101);
  EXPECT_EQ(guide->DisplayName(), "Guide");
  EXPECT_EQ(guide->Path(), "\\de\\guide.doc");
  ASSERT_EQ(guide->DependentFiles()->Count(), 2);
  EXPECT_EQ(guide->DependentFiles()->Item(2)->Path(), "\\de\\logo.gif");
  EXPECT_EQ(manager->ProjectFile(kProjectId, "F-2")->PackageState(), 2);
  // The project id too is matched without regard to case.
  EXPECT_EQ(manager->ProjectFile("{proj-0001}", "F-2")->Identifier(), "F-2");
  // Two failures are kept apart by their messages: a known project without the file names both,
  // while an unknown project is reported as such even though "F-1" exists elsewhere.
  ExpectAutomationError([&] { manager->ProjectFile(kProjectId, "F-9"); }, 5,
                        "LqsDb.Workspace.ProjectFile", {"project {PROJ-0001} has no project file \"F-9\""});
  ExpectAutomationError([&] { manager->ProjectFile("{PROJ-0002}", "F-1"); }, 5,
                        "LqsDb.Workspace.ProjectFile", {"no project with the id \"{PROJ-0002}\""});
}

// A host hands a record to a logical file long before the build asks
// whether the file is checked out; a checkout in between must count.
TEST_P(ProjectTest, ProjectFileRecordsShowWhatIsStoredNowNotWhenTheyWereHandedOut) {
  auto record = project->Packages()->AddRecord("Batch", 1);
  // Four routes to the same row: from the workspace, from what Add returns, from the record's own
  // list, and through a project opened anew. A braced list is evaluated left to right, so Add has
  // stored the file before the last two entries ask for Item(1).
  const std::vector<FileDataPtr> handedOut = {
      manager->ProjectFile(kProjectId, "F-1"), record->Files()->Add(7, "F-1", false)->FileData(),
      record->Files()->Item(1)->FileData(),
      manager->UserData()->OpenProject(kProjectId)->Packages()->Item(1)->Files()->Item(1)->FileData()};
  // Reading every record before the write matters: one that kept the values of its first read
  // would pass without this loop and fails with it.
  for (const auto& data : handedOut) {
    EXPECT_EQ(data->PackageState(), 0);
    EXPECT_EQ(data->DependentFiles()->Count(), 2);
  }

  // The write goes through the workspace, by another spelling of the identifier, and touches none
  // of the records handed out.
  manager->SetPackageState(kProjectId, "f-1", 2);
  for (const auto& data : handedOut) {
    EXPECT_EQ(data->PackageState(), 2);
    EXPECT_EQ(data->ReadValues().packageState, 2);
  }

  // An identifier the project already has replaces that file's row instead of adding a second one,
  // and the records already handed out follow it.
  manager->AddProjectFile(kProjectId, {"F-1", 201, "Guide v2", "\\de\\guide2.doc", {"\\de\\new.png"}, 3, "A7"});
  for (const auto& data : handedOut) {
    EXPECT_EQ(data->PackageState(), 3);
    EXPECT_EQ(data->SecondKey(), 201);
    EXPECT_EQ(data->DisplayName(), "Guide v2");
    EXPECT_EQ(data->Path(), "\\de\\guide2.doc");
    const FileData::Values values = data->ReadValues();
    EXPECT_EQ(values.displayName, "Guide v2");
    EXPECT_EQ(values.path, "\\de\\guide2.doc");
    EXPECT_EQ(values.packageState, 3);
    // The file had two dependents and the new values name one, so a count of 1 shows the old list
    // was replaced; appending would give 3.
    ASSERT_EQ(data->DependentFiles()->Count(), 1);
    EXPECT_EQ(data->DependentFiles()->Item(1)->Path(), "\\de\\new.png");
  }
  // The same file written again with its identifier in other letters.
  manager->AddProjectFile(kProjectId, {"f-1", 201, "Guide v2", "\\de\\guide2.doc", {}, 3, "A7"});
  // The row now carries the new spelling, and the older records still find it.
  for (const auto& data : handedOut) EXPECT_EQ(data->Identifier(), "f-1");

  ExpectAutomationError([&] { manager->SetPackageState(kProjectId, "F-9", 2); }, 5,
                        "LqsDb.Workspace.SetPackageState", {"F-9"});
  ExpectAutomationError([&] { manager->SetPackageState("{PROJ-0002}", "F-1", 2); }, 5,
                        "LqsDb.Workspace.SetPackageState", {"{PROJ-0002}"});
}

// Records read many at once are those ProjectFile gives one by one, in the
// order asked for, a file asked for twice (in other letters) included.
TEST_P(ProjectTest, ProjectFilesGivesTheRecordsOfManyFilesInTheirOrder) {
  // F-1 is asked for twice, at positions 1 and 3, so three distinct files must give four records.
  const std::vector<std::string> asked = {"F-3", "f-1", "F-2", "F-1"};
  const std::vector<FileDataPtr> records = manager->ProjectFiles(kProjectId, asked);
  ASSERT_EQ(records.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i]);
    const FileDataPtr one = manager->ProjectFile(kProjectId, asked[i]);
    const FileData::Values together = records[i]->ReadValues();
    const FileData::Values alone = one->ReadValues();
    EXPECT_EQ(records[i]->Identifier(), one->Identifier());
    EXPECT_EQ(together.displayName, alone.displayName);
    EXPECT_EQ(together.path, alone.path);
    EXPECT_EQ(together.packageState, alone.packageState);
    EXPECT_EQ(together.dependentFiles, alone.dependentFiles);
  }
  // Fixed values as well as the comparison above, which would also hold if both ways of reading
  // were wrong alike.
  EXPECT_EQ(records[0]->ReadValues().dependentFiles, std::vector<std::string>{"\\lang\\fr\\guide.png"});
  EXPECT_EQ(records[1]->ReadValues().dependentFiles,
            (std::vector<std::string>{"\\de\\guide.png", "\\de\\logo.gif"}));
  EXPECT_EQ(records[2]->ReadValues().packageState, 2);
  // An empty request gives an empty result, not an error.
  EXPECT_TRUE(manager->ProjectFiles(kProjectId, {}).empty());

  // One unknown identifier fails the whole call, even after a known one.
  ExpectAutomationError([&] { manager->ProjectFiles(kProjectId, {"F-1", "F-9"}); }, 5,
                        "LqsDb.Workspace.ProjectFiles", {"F-9"});
  ExpectAutomationError([&] { manager->ProjectFiles("{PROJ-0002}", {"F-1"}); }, 5,
                        "LqsDb.Workspace.ProjectFiles", {"{PROJ-0002}"});
}

// The values read with the records stand in for the row only until
// something is written: a batch that changes a file after the read (of a
// project it made itself, or of one made before) sees the change.
TEST_P(ProjectTest, RecordsReadTogetherShowAWriteMadeAfterTheRead) {
  enum Case { kNoBatch, kBatch, kBatchMakingTheProject };
  for (const Case c : {kNoBatch, kBatch, kBatchMakingTheProject}) {
    SCOPED_TRACE(c);
    // Optional because the first pass runs without a batch; being local to the loop, it ends
    // before the next pass begins another.
    std::optional<Workspace::Batch> batch;
    // The batch begins before the project is created, so in the last pass the project itself is
    // still uncommitted when its files are read.
    if (c != kNoBatch) batch.emplace(manager->BeginBatch());
    std::string id = kProjectId;
    if (c == kBatchMakingTheProject) {
      ProjectSpec made = ManagerProject();
      made.projectId = id = "{PROJ-0002}";
      manager->CreateProject(made);
    }
    const std::vector<FileDataPtr> records = manager->ProjectFiles(id, {"F-1", "F-2", "F-3"});
    // Gives 2, 3 and 4 over the three passes. The first two share a project, so the second must
    // write something other than the 2 left by the first for its change to show.
    const std::int32_t state = 2 + static_cast<std::int32_t>(c);
    manager->SetPackageState(id, "F-1", state);
    manager->AddProjectFile(id, {"F-2", 102, "Notes v2", "\\de\\notes2.txt", {"\\de\\n.png"}, 2, "B7"});
    EXPECT_EQ(records[0]->ReadValues().packageState, state);
    const FileData::Values notes = records[1]->ReadValues();
    EXPECT_EQ(notes.displayName, "Notes v2");
    EXPECT_EQ(notes.path, "\\de\\notes2.txt");
    EXPECT_EQ(notes.dependentFiles, std::vector<std::string>{"\\de\\n.png"});
    // F-3 is not written, so its record must still give its own values after the writes to the
    // other two.
    EXPECT_EQ(records[2]->ReadValues().displayName, "Guide FR");
    // Committed only after the checks, so in the batch passes the records are shown to see writes
    // not yet committed.
    if (batch) batch->Commit();
  }
}

TEST_P(ProjectTest, LastProjectIdIsRecordedForKnownProjectsOnly) {
  auto user = manager->UserData();
  EXPECT_EQ(user->LastProjectId(), "");
  user->SetLastProjectId("{proj-0001}");
  EXPECT_EQ(user->LastProjectId(), kProjectId);  // the stored spelling
  ExpectAutomationError([&] { user->SetLastProjectId("nope"); }, 5, "LqsDb.UserData.SetLastProjectId",
                        {"\"nope\""});
  // A refused id leaves the one recorded before in place.
  EXPECT_EQ(user->LastProjectId(), kProjectId);
}

TEST_P(ProjectTest, TargetLanguagesKeepProjectOrderAndFindByIdOrFail) {
  auto languages = project->TargetLanguages();
  ASSERT_EQ(languages->Count(), 2);
  std::vector<std::int32_t> ids;
  for (const auto& l : *languages) ids.push_back(l->LanguageId());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{7, 12}));

  auto fr = languages->ItemByLanguageId(12);
  EXPECT_EQ(fr->Folder(), "C:\\Proj\\lang\\fr");
  EXPECT_EQ(fr->ServerTermbaseDescriptor(), "");
  EXPECT_EQ(languages->ItemByLanguageId(7)->ServerTermbaseDescriptor(), "server=tb1;lang=7");

  // 9 is the project's source language, which does not make it a target language.
  ExpectAutomationError([&] { languages->ItemByLanguageId(9); }, 5,
                        "LqsDb.TargetLanguages.ItemByLanguageId", {"no target language 9"});
  // Positions run from 1 to Count(), here 2, so 3 and 0 lie just outside either end. They fail
  // with number 9, while an id that is not found fails with 5.
  ExpectAutomationError([&] { languages->Item(3); }, 9, "LqsDb.TargetLanguages.Item", {"item 3"});
  ExpectAutomationError([&] { languages->Item(0); }, 9, "LqsDb.TargetLanguages.Item");
}

TEST_P(ProjectTest, FileGroupsAreFoundByKeyWithoutRegardToCase) {
  auto groups = project->TargetLanguages()->ItemByLanguageId(7)->FileGroups();
  ASSERT_EQ(groups->Count(), 2);
  EXPECT_EQ(groups->Item(1)->Key(), "A7");
  auto b7 = groups->ItemByKey("b7");
  EXPECT_EQ(b7->Key(), "B7");
  EXPECT_EQ(b7->LanguageId(), 7);
  // Keys belong to their language: A12 is a group of 12, not of 7.
  ExpectAutomationError([&] { groups->ItemByKey("A12"); }, 5, "LqsDb.FileGroups.ItemByKey",
                        {"target language 7 has no file group \"A12\""});
  // Files of no group answer to the empty key: a group with nothing of its
  // own, which is not in the list.
  auto ungrouped = groups->ItemByKey("");
  EXPECT_EQ(ungrouped->Key(), "");
  EXPECT_EQ(ungrouped->LanguageId(), 7);
  EXPECT_EQ(ungrouped->ReferenceFilesData()->Count(), 0);
  EXPECT_FALSE(ungrouped->DtdSettings()->Enabled());
  // Asking for the empty key must not add that group to the list.
  EXPECT_EQ(groups->Count(), 2);
}

TEST_P(ProjectTest, ReferenceSetsAndDtdSettingsAtEveryLevel) {
  auto projectSet = project->ReferenceFilesData();
  EXPECT_EQ(projectSet->Identifier(), "REF-P");
  std::vector<std::string> paths;
  for (const auto& e : *projectSet) paths.push_back(e->Path());
  EXPECT_EQ(paths, (std::vector<std::string>{"\\ref\\style.pdf", "\\ref\\terms.xls"}));

  auto de = project->TargetLanguages()->ItemByLanguageId(7);
  EXPECT_EQ(de->ReferenceFilesData()->Identifier(), "REF-7");
  EXPECT_EQ(de->ReferenceFilesData()->Count(), 1);
  auto a7 = de->FileGroups()->ItemByKey("A7");
  EXPECT_EQ(a7->ReferenceFilesData()->Item(1)->Path(), "\\ref\\a7.doc");
  // A level without a set answers an empty one.
  auto b7 = de->FileGroups()->ItemByKey("B7");
  // Nothing is inherited: B7 answers empty although its language has REF-7 and the project has
  // REF-P.
  EXPECT_EQ(b7->ReferenceFilesData()->Count(), 0);
  EXPECT_EQ(b7->ReferenceFilesData()->Identifier(), "");
  EXPECT_EQ(project->TargetLanguages()->ItemByLanguageId(12)->ReferenceFilesData()->Count(), 0);

  struct Case {
    DtdSettingsPtr dtd;
    bool enabled;
    std::string first, second;
  };
  // DTD settings are not inherited either. The project has them on, yet language 7 and group A7
  // read as off with empty paths, and B7 shows only its own first file, not the project's second.
  const std::vector<Case> cases = {
      {project->DtdSettings(), true, "dtd\\p1.dtd", "C:\\abs\\p2.dtd"},
      {de->DtdSettings(), false, "", ""},
      {a7->DtdSettings(), false, "", ""},
      {b7->DtdSettings(), true, "b7\\first.dtd", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.dtd->Enabled(), c.enabled);
    EXPECT_EQ(c.dtd->FirstFile(), c.first);
    EXPECT_EQ(c.dtd->SecondFile(), c.second);
  }
}

TEST_P(ProjectTest, MappingsFileNameIsStoredWithTheProject) {
  EXPECT_EQ(project->MappingsFileName(), "");
  project->SetMappingsFileName("Mappings.lnm");
  // Read through a project opened anew, so the name must come from the store and not from the
  // object it was set on.
  EXPECT_EQ(manager->UserData()->OpenProject(kProjectId)->MappingsFileName(), "Mappings.lnm");
}

TEST_P(ProjectTest, HostCreateProjectRefusesBadSpecsAndWritesNothing) {
  // The change is a plain function pointer, so the lambdas below cannot capture anything.
  struct Case {
    const char* name;
    void (*change)(ProjectSpec&);
    std::int32_t number;
    const char* fragment;
  };
  // Each case spoils one thing in a definition that is otherwise valid. Duplicates are found
  // without regard to letter case and named by their later spelling: F-1, f-1, F-3 reports "f-1",
  // while F-1, f-3, F-3 reports "F-3".
  const Case cases[] = {
      {"id in use", [](ProjectSpec& p) { p.projectId = "{proj-0001}"; }, 457, "already has a project"},
      {"language twice", [](ProjectSpec& p) { p.targetLanguages[1].languageId = 7; }, 457,
       "target language 7"},
      {"group twice", [](ProjectSpec& p) { p.targetLanguages[0].fileGroups[1].key = "a7"; }, 457,
       "file group \"a7\""},
      {"file path without backslash", [](ProjectSpec& p) { p.projectFiles[0].path = "de\\x.doc"; }, 5,
       "\"de\\x.doc\" is not a relative path"},
      {"dependent climbing out", [](ProjectSpec& p) { p.projectFiles[0].dependentFiles[0] = "\\..\\x"; },
       5, "\"\\..\\x\""},
      {"identifier twice", [](ProjectSpec& p) { p.projectFiles[1].identifier = "f-1"; }, 457,
       "\"f-1\" appears twice"},
      {"identifier twice, named where it repeats",
       [](ProjectSpec& p) { p.projectFiles[1].identifier = "f-3"; }, 457, "\"F-3\" appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectSpec definition = ManagerProject();
    // Set before the change is applied, because the first case puts an id already in use in its
    // place.
    definition.projectId = "{PROJ-NEW}";
    c.change(definition);
    ExpectAutomationError([&] { manager->CreateProject(definition); }, c.number, "LqsDb.Workspace.CreateProject",
                          {c.fragment});
    // The refusal must leave no project behind, whichever part of the definition caused it.
    EXPECT_FALSE(manager->SystemDb()->ProjectExists("{PROJ-NEW}"));
  }
}

// Supplies the store parameter; without it the TEST_P bodies above would have no values to run
// with.
LQS_ON_BOTH_STORES(ProjectTest);

}  // namespace
}  // namespace LqsDbTest
