// What opening and importing a package ask of the translator's workspace, in
// the order they ask it: read the package data, find or make the project,
// bind the language folders, check "already imported", import (again).

#include <cctype>
#include <vector>

#include "tests/lqsdb/LqsDbFixture.h"

namespace LqsDbTest {
namespace {

using LqsTest::ExpectAutomationError;

const std::string kDataFile = "D:\\Tmp\\KORVELPackage.lqpd";
const std::string kTranslatorFile = "D:\\Ws\\translator.lqdb";

class ReceivingTest : public LqsDbFixture {
 protected:
  void SetUp() override {
    LqsDbFixture::SetUp();
    if (IsSkipped()) return;
    MakeFolder("D:\\Tmp");
    MakeFolder("D:\\Ws");
    translator = Workspace::Open(Location(kTranslatorFile));
    request = FilledRequest();
    request->WritePackageDataFile(kDataFile);
  }

  WorkspacePtr translator;
  PackageDataPtr request;
};

// The library's own test: a record of the same package id (exact) and kind.
bool AlreadyImported(const ProjectPtr& project, const PackageDataPtr& data) {
  if (data->Kind() != kKindReceivedRequest && data->Kind() != kKindReceivedReply) return false;
  for (const auto& record : project->Packages())
    if (record->PackageId() == data->PackageId() && record->Kind() == data->Kind()) return true;
  return false;
}

std::vector<std::int32_t> LanguageIds(const PackageDataPtr& data) {
  std::vector<std::int32_t> ids;
  for (const auto& l : data->Languages()) ids.push_back(l->LanguageId());
  return ids;
}

TEST_P(ReceivingTest, AnUnknownProjectIsMadeImportedIntoAndFoundOnTheNextOpen) {
  auto data = translator->SystemDb()->ReadPackageDataFile(kDataFile);
  const std::string packageId = data->PackageId();
  EXPECT_EQ(data->ProjectId(), kProjectId);
  EXPECT_EQ(data->Kind(), kKindReceivedRequest);
  EXPECT_EQ(data->RequestId(), "");
  EXPECT_EQ(LanguageIds(data), (std::vector<std::int32_t>{7, 12}));
  ASSERT_FALSE(translator->SystemDb()->ProjectExists(data->ProjectId()));

  auto local = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  EXPECT_FALSE(AlreadyImported(local, data));
  local->Packages()->Import(data);
  EXPECT_TRUE(AlreadyImported(local, data));
  // Importing the same object again replaces the record in place.
  local->Packages()->Import(data);
  ASSERT_EQ(local->Packages()->Count(), 1);
  EXPECT_EQ(data->Files()->Count(), 3);
  EXPECT_EQ(local->Packages()->ItemById(packageId)->Files()->Item(3)->FileData()->Identifier(), "F-3");

  // The next package of the project, in a new connection, binds it.
  translator.reset();
  data.reset();
  translator = Workspace::Open(Location(kTranslatorFile));
  data = translator->SystemDb()->ReadPackageDataFile(kDataFile);
  ASSERT_TRUE(translator->SystemDb()->ProjectExists(data->ProjectId()));
  translator->UserData()->SetLastProjectId(data->ProjectId());
  auto bound = translator->UserData()->OpenProject(data->ProjectId());
  EXPECT_EQ(bound->Folder(), "D:\\Work");
  auto languages = bound->TargetLanguages();
  EXPECT_EQ(languages->ItemByLanguageId(7)->Folder(), "D:\\Work\\de");
  EXPECT_EQ(languages->ItemByLanguageId(12)->Folder(), "D:\\Work\\lang\\fr");
  ExpectAutomationError([&] { languages->ItemByLanguageId(99); }, 5, "LqsDb.TargetLanguages.ItemByLanguageId",
                        {"99"});
  EXPECT_TRUE(AlreadyImported(bound, data));
  EXPECT_EQ(bound->Packages()->Item(1)->Files()->Item(1)->FileData()->DisplayName(), "Guide");
}

// Records of another kind, or of an id that differs only in letter case, are
// other packages: they neither count as imported nor are replaced.
TEST_P(ReceivingTest, ImportAndTheAlreadyImportedTestGoByExactIdAndKind) {
  auto data = translator->SystemDb()->ReadPackageDataFile(kDataFile);
  auto local = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  std::string otherCase = data->PackageId();
  for (char& c : otherCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(otherCase, data->PackageId());
  PackageRecordSpec sameIdOtherKind;
  sameIdOtherKind.packageId = data->PackageId();
  sameIdOtherKind.kind = kKindReceivedReply;
  PackageRecordSpec otherCaseSameKind;
  otherCaseSameKind.packageId = otherCase;
  otherCaseSameKind.kind = kKindReceivedRequest;
  otherCaseSameKind.packageName = "kept";
  translator->AddPackageRecord(kProjectId, sameIdOtherKind);
  translator->AddPackageRecord(kProjectId, otherCaseSameKind);
  EXPECT_FALSE(AlreadyImported(local, data));

  local->Packages()->Import(data);
  EXPECT_TRUE(AlreadyImported(local, data));
  ASSERT_EQ(local->Packages()->Count(), 3);
  EXPECT_EQ(local->Packages()->Item(2)->PackageName(), "kept");
  EXPECT_EQ(local->Packages()->Item(3)->PackageName(), "Spring batch");
}

// A record may list one file for two languages: imported into a new project
// it still makes one project file, with its dependents once, that both
// entries name; a second import changes nothing of that.
TEST_P(ReceivingTest, AFileListedTwiceIsOneProjectFileOfANewProject) {
  request->Files()->Add(12, "f-1", false);
  request->WritePackageDataFile(kDataFile);
  auto local = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    local->Packages()->Import(translator->SystemDb()->ReadPackageDataFile(kDataFile));
    const auto files = local->Packages()->Item(1)->Files();
    ASSERT_EQ(files->Count(), 4);
    EXPECT_EQ(files->Item(4)->LanguageId(), 12);
    std::vector<std::string> identifiers;
    for (std::int32_t i = 1; i <= files->Count(); ++i) identifiers.push_back(files->Item(i)->FileData()->Identifier());
    EXPECT_EQ(identifiers, (std::vector<std::string>{"F-1", "F-2", "F-3", "F-1"}));
    const FileData::Values guide = translator->ProjectFile(kProjectId, "F-1")->ReadValues();
    EXPECT_EQ(guide.displayName, "Guide");
    EXPECT_EQ(guide.dependentFiles, (std::vector<std::string>{"\\de\\guide.png", "\\de\\logo.gif"}));
    EXPECT_EQ(files->Item(4)->FileData()->ReadValues().dependentFiles, guide.dependentFiles);
    EXPECT_EQ(translator->ProjectFile(kProjectId, "F-3")->ReadValues().dependentFiles,
              (std::vector<std::string>{"\\lang\\fr\\guide.png"}));
  }
}

// A package state is this workspace's own record of a checkout: a package
// sets it for a file it brings first, and never resets a local checkout.
TEST_P(ReceivingTest, ImportKeepsTheLocalPackageStateOfFilesTheProjectHas) {
  auto local = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  local->Packages()->Import(translator->SystemDb()->ReadPackageDataFile(kDataFile));
  EXPECT_EQ(translator->ProjectFile(kProjectId, "F-2")->PackageState(), 2);  // as sent
  translator->SetPackageState(kProjectId, "F-1", 2);
  translator->SetPackageState(kProjectId, "F-2", 0);

  manager->AddProjectFile(kProjectId, {"F-1", 101, "Guide v2", "\\de\\guide.doc", {}, 0, "A7"});
  request->WritePackageDataFile(kDataFile);
  local->Packages()->Import(translator->SystemDb()->ReadPackageDataFile(kDataFile));
  auto guide = translator->ProjectFile(kProjectId, "F-1");
  EXPECT_EQ(guide->DisplayName(), "Guide v2");
  EXPECT_EQ(guide->PackageState(), 2);
  EXPECT_EQ(translator->ProjectFile(kProjectId, "F-2")->PackageState(), 0);
}

// Local translation memories and termbases lie, on each side, below that
// side's own folders; the reply carries them back to where the manager has
// them. Network and server resources keep their paths; one of a language
// the receiving project lacks is left out, since the sender's path would
// name a file of the receiver's machine.
TEST_P(ReceivingTest, LocalResourcesLieBelowEachSidesOwnFoldersAndComeBackWithTheReply) {
  manager->AddResource(request, ResourceList::Termbases,
                       {12, kLocationProject, "tb\\all.tbx", "C:\\Proj\\tb\\all.tbx"});
  manager->AddResource(request, ResourceList::TranslationMemories,
                       {99, kLocationLanguage, "mem\\x.tm", "C:\\Proj\\xx\\mem\\x.tm"});
  request->WritePackageDataFile(kDataFile);
  const auto paths = [](const ResourceRecordsPtr& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r->Path());
    return out;
  };

  auto local = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  auto received = translator->SystemDb()->ReadPackageDataFile(kDataFile);
  EXPECT_EQ(paths(received->Tms()).front(), "C:\\Proj\\de\\mem\\de.tm");  // as sent until imported
  local->Packages()->Import(received);
  const auto stored = local->Packages()->ItemById(received->PackageId());
  EXPECT_EQ(paths(stored->Tms()),
            (std::vector<std::string>{"D:\\Work\\de\\mem\\de.tm", "\\\\srv\\share\\tm\\fr.tm"}));
  EXPECT_EQ(paths(stored->Tbs()), (std::vector<std::string>{"", "D:\\Work\\tb\\all.tbx"}));
  EXPECT_EQ(stored->Tms()->Item(1)->RelativePath(), "mem\\de.tm");

  // The translator's answer, read and imported on the manager's side.
  auto reply = stored->CreateReplyRecord();
  reply->WritePackageDataFile("D:\\Tmp\\reply.lqpd");
  auto answer = manager->SystemDb()->ReadPackageDataFile("D:\\Tmp\\reply.lqpd");
  EXPECT_EQ(answer->Kind(), kKindReceivedReply);
  project->Packages()->Import(answer);
  EXPECT_EQ(paths(answer->Tms()), (std::vector<std::string>{"C:\\Proj\\de\\mem\\de.tm",
                                                             "\\\\srv\\share\\tm\\fr.tm"}));
  EXPECT_EQ(paths(answer->Tbs()), paths(request->Tbs()));
}

TEST_P(ReceivingTest, AProjectFolderThatIsNoWindowsPathOnAMappedRootIsRefused) {
  for (const std::string folder : {"/home/tom/work", "Work", "Q:\\Work", ""}) {
    SCOPED_TRACE(folder);
    ExpectAutomationError([&] { translator->UserData()->CreateProject(folder, kDataFile); }, 5,
                          "LqsDb.UserData.CreateProject", {"project folder"});
    EXPECT_FALSE(translator->SystemDb()->ProjectExists(kProjectId));
  }
  EXPECT_EQ(translator->UserData()->CreateProject("D:\\", kDataFile)->TargetLanguages()->ItemByLanguageId(7)->Folder(),
            "D:\\de");
}

LQS_ON_BOTH_STORES(ReceivingTest);

}  // namespace
}  // namespace LqsDbTest
