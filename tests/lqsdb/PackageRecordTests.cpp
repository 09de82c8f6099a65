// Package records as the build and return code use them: adding a request,
// its file list, its stored texts, reply records and lookups by id.

#include <string>
#include <vector>

#include "tests/lqsdb/LqsDbFixture.h"

namespace LqsDbTest {
namespace {

using LqsTest::ExpectAutomationError;

class PackageRecordTest : public LqsDbFixture {};

std::vector<std::int32_t> LanguageIds(const PackageDataPtr& record) {
  std::vector<std::int32_t> ids;
  for (const auto& l : *record->Languages()) ids.push_back(l->LanguageId());
  return ids;
}

TEST_P(PackageRecordTest, AddRecordMakesARequestWithANewUniqueId) {
  auto list = project->Packages();
  auto first = list->AddRecord("Batch 1", 1);
  auto second = list->AddRecord("Batch 1", 1);
  EXPECT_EQ(first->Kind(), kKindRequest);
  EXPECT_EQ(first->PackageName(), "Batch 1");
  EXPECT_EQ(first->ProjectId(), kProjectId);
  EXPECT_EQ(first->ParentProjectId(), kProjectId);
  EXPECT_EQ(first->RequestId(), "");
  EXPECT_FALSE(first->PackageId().empty());
  EXPECT_NE(first->PackageId(), second->PackageId());

  // The list that added them and a fresh one agree on the order.
  ASSERT_EQ(list->Count(), 2);
  auto fresh = project->Packages();
  ASSERT_EQ(fresh->Count(), 2);
  EXPECT_EQ(fresh->Item(1)->PackageId(), first->PackageId());
  EXPECT_EQ(fresh->Item(2)->PackageId(), second->PackageId());

  ExpectAutomationError([&] { list->AddRecord("Reply", 3); }, 5, "LqsDb.PackageList.AddRecord",
                        {"kind 3"});
  EXPECT_EQ(project->Packages()->Count(), 2);
}

TEST_P(PackageRecordTest, FileListAddsProjectFilesWithTheirRecordsAndLanguages) {
  auto record = project->Packages()->AddRecord("Batch", 1);
  auto files = record->Files();
  auto added = files->Add(7, "f-1", false);  // identifiers ignore letter case
  files->Add(7, "F-2", true);
  files->Add(12, "F-3", false);

  EXPECT_EQ(added->LanguageId(), 7);
  EXPECT_FALSE(added->AsReference());
  EXPECT_EQ(added->GroupKey(), "A7");
  auto data = added->FileData();
  EXPECT_EQ(data->Identifier(), "F-1");
  EXPECT_EQ(data->SecondKey(), 101);
  EXPECT_EQ(data->DisplayName(), "Guide");
  EXPECT_EQ(data->Path(), "\\de\\guide.doc");
  EXPECT_EQ(data->PackageState(), 0);
  std::vector<std::string> dependents;
  for (const auto& d : *data->DependentFiles()) dependents.push_back(d->Path());
  EXPECT_EQ(dependents, (std::vector<std::string>{"\\de\\guide.png", "\\de\\logo.gif"}));

  // Read back through a new record object: stored in order, languages once each.
  auto stored = project->Packages()->ItemById(record->PackageId());
  auto storedFiles = stored->Files();
  ASSERT_EQ(storedFiles->Count(), 3);
  EXPECT_EQ(storedFiles->Item(2)->FileData()->Identifier(), "F-2");
  EXPECT_TRUE(storedFiles->Item(2)->AsReference());
  EXPECT_EQ(storedFiles->Item(2)->FileData()->PackageState(), 2);
  EXPECT_EQ(storedFiles->Item(3)->GroupKey(), "A12");
  EXPECT_EQ(LanguageIds(stored), (std::vector<std::int32_t>{7, 12}));

  ExpectAutomationError([&] { files->Add(7, "F-9", false); }, 5, "LqsDb.PackageFiles.Add",
                        {"no file with the identifier \"F-9\""});
  EXPECT_EQ(files->Count(), 3);
  EXPECT_EQ(record->Files()->Count(), 3);
}

// A container's files entered at once land after those added one by one,
// in order, as Add would store them; an unknown identifier anywhere in the
// list adds none of them.
TEST_P(PackageRecordTest, AddFilesStoresAWholeListOrNothing) {
  auto record = project->Packages()->AddRecord("Batch", 1);
  auto files = record->Files();
  files->Add(7, "F-1", false);
  files->AddFiles(12, {{"f-3", false}, {"F-2", true}});

  auto stored = project->Packages()->ItemById(record->PackageId())->Files();
  ASSERT_EQ(stored->Count(), 3);
  std::vector<std::string> order;
  for (const auto& f : *stored)
    order.push_back(f->FileData()->Identifier() + " " + std::to_string(f->LanguageId()) + " " +
                    f->GroupKey() + (f->AsReference() ? " reference" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"F-1 7 A7", "F-3 12 A12", "F-2 12 B7 reference"}));
  EXPECT_EQ(LanguageIds(record), (std::vector<std::int32_t>{7, 12}));

  ExpectAutomationError([&] { files->AddFiles(9, {{"F-1", false}, {"F-9", false}}); }, 5,
                        "LqsDb.PackageFiles.AddFiles", {"no file with the identifier \"F-9\""});
  EXPECT_EQ(files->Count(), 3);
  EXPECT_EQ(LanguageIds(record), (std::vector<std::int32_t>{7, 12}));
}

// A build enters thousands of files at once, many per statement, named by
// identifier or given by their records: every entry keeps its place, flag
// and group key across those statements, and a file the project lacks
// wherever it falls (first or last of a statement's share, or in the rest
// that does not fill one) is named and adds nothing. A record of another
// project counts as lacking, even where the project has a file of its
// identifier.
TEST_P(PackageRecordTest, AddFilesKeepsOrderAndAllOrNothingOverLongLists) {
  const std::vector<std::string> ids = {"F-1", "f-2", "F-3"};
  const std::vector<std::string> storedIds = {"F-1", "F-2", "F-3"};
  const std::vector<std::string> groups = {"A7", "B7", "A12"};
  ProjectSpec definition = ManagerProject();
  definition.projectId = "{PROJ-0002}";
  manager->CreateProject(definition);
  const FileDataPtr foreign = manager->ProjectFile("{PROJ-0002}", "F-1");
  for (const bool byRecord : {false, true}) {
    SCOPED_TRACE(byRecord ? "by record" : "by identifier");
    const auto list = [&](std::size_t n) {
      std::vector<PackageFiles::Addition> files;
      for (std::size_t i = 0; i < n; ++i) {
        if (byRecord)
          files.emplace_back(manager->ProjectFile(kProjectId, ids[i % 3]), i % 5 == 0);
        else
          files.emplace_back(ids[i % 3], i % 5 == 0);
      }
      return files;
    };
    auto record = project->Packages()->AddRecord(byRecord ? "Records" : "Long", 1);
    auto files = record->Files();
    files->Add(7, "F-2", false);
    files->AddFiles(12, list(150));

    auto stored = project->Packages()->ItemById(record->PackageId())->Files();
    ASSERT_EQ(stored->Count(), 151);
    EXPECT_EQ(stored->Item(1)->GroupKey(), "B7");
    for (std::size_t i = 0; i < 150; ++i) {
      SCOPED_TRACE(i);
      const auto f = stored->Item(static_cast<std::int32_t>(i) + 2);
      EXPECT_EQ(f->FileData()->Identifier(), storedIds[i % 3]);
      EXPECT_EQ(f->GroupKey(), groups[i % 3]);
      EXPECT_EQ(f->LanguageId(), 12);
      EXPECT_EQ(f->AsReference(), i % 5 == 0);
    }

    for (const std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{130}}) {
      SCOPED_TRACE(at);
      auto bad = list(140);
      if (byRecord)
        bad[at] = PackageFiles::Addition(foreign, false);
      else
        bad[at].fileIdentifier = "F-9";
      ExpectAutomationError([&] { files->AddFiles(9, bad); }, 5, "LqsDb.PackageFiles.AddFiles",
                            {byRecord ? "no file with the identifier \"F-1\""
                                      : "no file with the identifier \"F-9\""});
      EXPECT_EQ(files->Count(), 151);
      EXPECT_EQ(LanguageIds(record), (std::vector<std::int32_t>{7, 12}));
    }
  }
}

// Ranging over the pointer a call chain returns keeps the list alive for
// the loop (the sanitizer build catches a dangling list).
TEST_P(PackageRecordTest, RangeForOverAReturnedListPointerIsSafe) {
  auto record = project->Packages()->AddRecord("Loop", 1);
  record->Files()->Add(7, "F-1", false);
  record->Files()->Add(12, "F-3", false);
  std::vector<std::string> names;
  for (const auto& r : manager->UserData()->OpenProject(kProjectId)->Packages())
    for (const auto& f : r->Files()) names.push_back(f->FileData()->DisplayName());
  EXPECT_EQ(names, (std::vector<std::string>{"Guide", "Guide FR"}));
}

TEST_P(PackageRecordTest, SettersAreStoredWithTheRecord) {
  auto record = FilledRequest();
  record->AddReferenceFilesId("REF-P");  // recorded once only
  record->AddReferenceFilesId("REF-7");
  auto stored = project->Packages()->ItemById(record->PackageId());
  EXPECT_EQ(stored->Description(), "Manuals \"spring\" batch");
  EXPECT_EQ(stored->IncludeFileTypes(), "3,12,40");
  EXPECT_EQ(stored->ContentsFilePath(), "C:\\Out\\Contents.xml");
  EXPECT_EQ(stored->SenderName(), "Mia Manager");
  EXPECT_EQ(stored->SenderEmail(), "mia@example.org");
  EXPECT_EQ(stored->ReferenceFilesIds(), (std::vector<std::string>{"REF-P", "REF-7"}));

  auto tms = stored->Tms();
  ASSERT_EQ(tms->Count(), 2);
  EXPECT_EQ(tms->Item(1)->LanguageId(), 7);
  EXPECT_EQ(tms->Item(1)->LocationKind(), kLocationLanguage);
  EXPECT_EQ(tms->Item(1)->RelativePath(), "mem\\de.tm");
  EXPECT_EQ(tms->Item(1)->Path(), "C:\\Proj\\de\\mem\\de.tm");
  EXPECT_EQ(tms->Item(2)->LocationKind(), kLocationNetwork);
  ASSERT_EQ(stored->Tbs()->Count(), 1);
  EXPECT_EQ(stored->Tbs()->Item(1)->LocationKind(), kLocationLanguageServer);

  ExpectAutomationError(
      [&] { manager->AddResource(record, ResourceList::Termbases, {7, 7, "", ""}); }, 5,
      "LqsDb.Workspace.AddResource", {"from 0 to 6, not 7"});
  EXPECT_EQ(record->Tbs()->Count(), 1);
}

TEST_P(PackageRecordTest, ReplyRecordAnswersTheRequestInTheSameProject) {
  auto request = FilledRequest();
  auto reply = request->CreateReplyRecord();
  EXPECT_EQ(reply->Kind(), kKindReply);
  EXPECT_EQ(reply->RequestId(), request->PackageId());
  EXPECT_NE(reply->PackageId(), request->PackageId());
  EXPECT_EQ(reply->ProjectId(), kProjectId);
  EXPECT_EQ(reply->PackageName(), "Spring batch");
  EXPECT_EQ(reply->Description(), "Manuals \"spring\" batch");
  EXPECT_EQ(reply->Files()->Count(), 3);
  EXPECT_TRUE(reply->Files()->Item(2)->AsReference());
  EXPECT_EQ(LanguageIds(reply), (std::vector<std::int32_t>{7, 12}));
  // What the reply's own build fills in starts empty.
  EXPECT_EQ(reply->SenderName(), "");
  // The request's resources go back with the answer.
  ASSERT_EQ(reply->Tms()->Count(), 2);
  EXPECT_EQ(reply->Tms()->Item(1)->Path(), "C:\\Proj\\de\\mem\\de.tm");
  EXPECT_EQ(reply->Tms()->Item(2)->LocationKind(), kLocationNetwork);
  ASSERT_EQ(reply->Tbs()->Count(), 1);
  EXPECT_EQ(reply->Tbs()->Item(1)->LocationKind(), kLocationLanguageServer);

  // The reply is in the project's list, found the way the build looks for
  // it: kind 3 with the request's id as its request id.
  auto list = project->Packages();
  ASSERT_EQ(list->Count(), 2);
  PackageDataPtr found;
  for (const auto& r : *list)
    if (!found && r->Kind() == kKindReply && r->RequestId() == request->PackageId()) found = r;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->PackageId(), reply->PackageId());

  ExpectAutomationError([&] { reply->CreateReplyRecord(); }, 5, "LqsDb.PackageData.CreateReplyRecord",
                        {"kind 3"});
  EXPECT_EQ(project->Packages()->Count(), 2);
}

// A project's translation memories and termbases are what each request
// made in it starts with; a record made before a resource was added keeps
// what it had.
TEST_P(PackageRecordTest, RequestsStartWithTheProjectsResources) {
  ProjectSpec definition = ManagerProject();
  definition.projectId = "{PROJ-0002}";
  definition.tms = {{7, kLocationLanguage, "mem\\de.tm", "C:\\Proj\\de\\mem\\de.tm"}};
  definition.tbs = {{7, kLocationLanguageServer, "", ""}};
  auto other = manager->CreateProject(definition);
  auto first = other->Packages()->AddRecord("First", kKindRequest);
  manager->AddProjectResource("{PROJ-0002}", ResourceList::Termbases,
                              {0, kLocationProjectServer, "", ""});
  auto second = other->Packages()->AddRecord("Second", kKindRequest);

  ASSERT_EQ(first->Tms()->Count(), 1);
  EXPECT_EQ(first->Tms()->Item(1)->Path(), "C:\\Proj\\de\\mem\\de.tm");
  EXPECT_EQ(first->Tms()->Item(1)->RelativePath(), "mem\\de.tm");
  EXPECT_EQ(first->Tbs()->Count(), 1);
  ASSERT_EQ(second->Tbs()->Count(), 2);
  EXPECT_EQ(second->Tbs()->Item(2)->LocationKind(), kLocationProjectServer);
  // The fixture's project has none.
  EXPECT_EQ(project->Packages()->AddRecord("Bare", kKindRequest)->Tms()->Count(), 0);

  ExpectAutomationError(
      [&] { manager->AddProjectResource("{PROJ-0002}", ResourceList::Termbases, {0, 7, "", ""}); }, 5,
      "LqsDb.Workspace.AddProjectResource", {"from 0 to 6, not 7"});
  ExpectAutomationError(
      [&] { manager->AddProjectResource("{NONE}", ResourceList::Termbases, {0, 1, "", ""}); }, 5,
      "LqsDb.Workspace.AddProjectResource", {"{NONE}"});
  EXPECT_EQ(other->Packages()->AddRecord("Third", kKindRequest)->Tbs()->Count(), 2);
}

TEST_P(PackageRecordTest, ItemByIdIgnoresCaseAndFailsForUnknownIds) {
  PackageRecordSpec definition;
  definition.packageId = "{abc-def}";
  definition.packageName = "Mixed";
  definition.kind = kKindReceivedRequest;
  manager->AddPackageRecord(kProjectId, definition);
  EXPECT_EQ(project->Packages()->ItemById("{ABC-DEF}")->PackageName(), "Mixed");
  ExpectAutomationError([&] { project->Packages()->ItemById("{none}"); }, 5, "LqsDb.PackageList.ItemById",
                        {"no package with the id \"{none}\""});
}

LQS_ON_BOTH_STORES(PackageRecordTest);

}  // namespace
}  // namespace LqsDbTest
