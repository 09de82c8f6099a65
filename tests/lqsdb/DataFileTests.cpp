// The package data file: writing and reading a record (the kinds turn into
// received kinds), making a project of it, importing it, and refusing
// damaged or hostile files without writing anything.

#include <functional>
#include <vector>

#include "tests/lqsdb/LqsDbFixture.h"

namespace LqsDbTest {
namespace {

using LqsTest::ExpectAutomationError;

// One path serves the whole fixture, and each write replaces the previous file. A test that
// resends or damages a package must therefore write it before the next read.
const std::string kDataFile = "C:\\Pkg\\KORVELPackage.lqpd";
// The source name expected in errors raised by reading. The same bad file opened through
// CreateProject is reported under that method's name instead, so both names are checked.
const char* const kRead = "LqsDb.SystemDb.ReadPackageDataFile";

class DataFileTest : public LqsDbFixture {
 protected:
  void SetUp() override {
    LqsDbFixture::SetUp();
    if (IsSkipped()) return;
    MakeFolder("C:\\Pkg");
    MakeFolder("D:\\Work");
    translator = Workspace::Open(Location(":memory:"));
  }

  // Writes a request and returns the translator's reading of it.
  PackageDataPtr Sent(const PackageDataPtr& record) {
    // Goes through the real file rather than handing the object over. Reading stores no project:
    // tests call CreateProject after this and succeed, although creating the same project twice is
    // refused.
    record->WritePackageDataFile(kDataFile);
    return translator->SystemDb()->ReadPackageDataFile(kDataFile);
  }

  WorkspacePtr translator;
};

// Keeps the order of the list, so comparing the result checks the sequence of the files as well as
// which ones are there.
std::vector<std::string> Identifiers(const PackageDataPtr& record) {
  std::vector<std::string> ids;
  for (const auto& f : *record->Files()) ids.push_back(f->FileData()->Identifier());
  return ids;
}

TEST_P(DataFileTest, ReadingGivesTheWholeRecordWithItsKindTurnedIntoAReceivedOne) {
  auto request = FilledRequest();
  auto received = Sent(request);
  EXPECT_EQ(received->Kind(), kKindReceivedRequest);
  EXPECT_EQ(received->PackageId(), request->PackageId());
  EXPECT_EQ(received->ProjectId(), kProjectId);
  EXPECT_EQ(received->ParentProjectId(), kProjectId);
  EXPECT_EQ(received->PackageName(), "Spring batch");
  EXPECT_EQ(received->Description(), "Manuals \"spring\" batch");
  EXPECT_EQ(received->IncludeFileTypes(), "3,12,40");
  EXPECT_EQ(received->ContentsFilePath(), "C:\\Out\\Contents.xml");
  EXPECT_EQ(received->SenderName(), "Mia Manager");
  EXPECT_EQ(received->SenderEmail(), "mia@example.org");
  EXPECT_EQ(received->ReferenceFilesIds(), (std::vector<std::string>{"REF-P"}));
  EXPECT_EQ(Identifiers(received), (std::vector<std::string>{"F-1", "F-2", "F-3"}));
  auto first = received->Files()->Item(1);
  EXPECT_EQ(first->GroupKey(), "A7");
  EXPECT_EQ(first->FileData()->SecondKey(), 101);
  // Each file keeps its own dependents, also past a file that has none.
  const std::vector<std::vector<std::string>> dependents = {
      {"\\de\\guide.png", "\\de\\logo.gif"}, {}, {"\\lang\\fr\\guide.png"}};
  for (std::int32_t f = 1; f <= received->Files()->Count(); ++f) {
    std::vector<std::string> paths;
    for (const auto& d : *received->Files()->Item(f)->FileData()->DependentFiles())
      paths.push_back(d->Path());
    EXPECT_EQ(paths, dependents[static_cast<std::size_t>(f - 1)]) << "file " << f;
  }
  EXPECT_TRUE(received->Files()->Item(2)->AsReference());
  ASSERT_EQ(received->Tms()->Count(), 2);
  EXPECT_EQ(received->Tms()->Item(2)->Path(), "\\\\srv\\share\\tm\\fr.tm");
  EXPECT_EQ(received->Tbs()->Item(1)->LocationKind(), kLocationLanguageServer);
  EXPECT_EQ(received->Languages()->Count(), 2);
}

TEST_P(DataFileTest, KindsMapFromMadeToReceived) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {kKindRequest, kKindReceivedRequest},
      {kKindReply, kKindReceivedReply},
      {kKindReceivedRequest, kKindReceivedRequest},
      {kKindReceivedReply, kKindReceivedReply}};
  for (const auto& [written, read] : cases) {
    PackageRecordSpec definition;
    definition.kind = written;
    auto record = manager->AddPackageRecord(kProjectId, definition);
    auto received = Sent(record);
    EXPECT_EQ(received->Kind(), read) << "written as kind " << written;
    EXPECT_EQ(received->PackageId(), record->PackageId());
  }
}

TEST_P(DataFileTest, CreateProjectMakesTheSenderProjectBelowTheGivenFolder) {
  Sent(FilledRequest());
  auto created = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  EXPECT_EQ(created->ProjectId(), kProjectId);
  EXPECT_EQ(created->Name(), "Manuals");
  EXPECT_EQ(created->RootProjectId(), "{ROOT-0001}");
  EXPECT_EQ(created->ParentProjectId(), "{PARENT-0001}");
  EXPECT_EQ(created->SourceLanguageId(), 9);
  EXPECT_EQ(created->Folder(), "D:\\Work");
  auto languages = created->TargetLanguages();
  ASSERT_EQ(languages->Count(), 2);
  EXPECT_EQ(languages->ItemByLanguageId(7)->Folder(), "D:\\Work\\de");
  EXPECT_EQ(languages->ItemByLanguageId(12)->Folder(), "D:\\Work\\lang\\fr");
  EXPECT_EQ(languages->ItemByLanguageId(7)->ServerTermbaseDescriptor(), "server=tb1;lang=7");
  EXPECT_EQ(languages->ItemByLanguageId(7)->FileGroups()->ItemByKey("B7")->Key(), "B7");

  // A later open by id finds it; a second creation is refused.
  EXPECT_TRUE(translator->SystemDb()->ProjectExists(kProjectId));
  EXPECT_EQ(translator->UserData()->OpenProject(kProjectId)->Name(), "Manuals");
  ExpectAutomationError([&] { translator->UserData()->CreateProject("D:\\Other", kDataFile); }, 457,
                        "LqsDb.UserData.CreateProject", {"{PROJ-0001}"});
}

// A return package takes the sets and DTD settings up again on the
// receiving side, so the project made there must have them at every level.
TEST_P(DataFileTest, CreateProjectCarriesReferenceSetsAndDtdSettingsOfEveryLevel) {
  Sent(FilledRequest());
  auto created = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  const auto entries = [](const ReferenceFilesDataPtr& set) {
    std::vector<std::string> paths;
    for (const auto& e : set) paths.push_back(e->Path());
    return paths;
  };
  EXPECT_EQ(created->ReferenceFilesData()->Identifier(), "REF-P");
  EXPECT_EQ(entries(created->ReferenceFilesData()), (std::vector<std::string>{"\\ref\\style.pdf", "\\ref\\terms.xls"}));
  EXPECT_TRUE(created->DtdSettings()->Enabled());
  EXPECT_EQ(created->DtdSettings()->FirstFile(), "dtd\\p1.dtd");
  EXPECT_EQ(created->DtdSettings()->SecondFile(), "C:\\abs\\p2.dtd");

  auto de = created->TargetLanguages()->ItemByLanguageId(7);
  EXPECT_EQ(de->ReferenceFilesData()->Identifier(), "REF-7");
  EXPECT_EQ(entries(de->ReferenceFilesData()), (std::vector<std::string>{"\\ref\\de.pdf"}));
  EXPECT_FALSE(de->DtdSettings()->Enabled());
  auto a7 = de->FileGroups()->ItemByKey("A7");
  EXPECT_EQ(entries(a7->ReferenceFilesData()), (std::vector<std::string>{"\\ref\\a7.doc"}));
  auto b7 = de->FileGroups()->ItemByKey("B7");
  EXPECT_EQ(b7->ReferenceFilesData()->Count(), 0);
  EXPECT_EQ(b7->ReferenceFilesData()->Identifier(), "");
  EXPECT_TRUE(b7->DtdSettings()->Enabled());
  EXPECT_EQ(b7->DtdSettings()->FirstFile(), "b7\\first.dtd");
  EXPECT_EQ(created->TargetLanguages()->ItemByLanguageId(12)->ReferenceFilesData()->Count(), 0);
}

// A file written before sets and DTD settings were carried still makes a
// project, one without them.
TEST_P(DataFileTest, AVersionOneFileStillReads) {
  WriteFile(kDataFile, R"({"Format":"KORVELPackageData","Version":1,
"Record":{"ProjectId":"{P1}","PackageId":"{K1}","PackageName":"Old","Description":"","Kind":1,
"RequestId":"","ParentProjectId":"{P1}","IncludeFileTypes":"","ContentsFilePath":"","SenderName":"",
"SenderEmail":"","Languages":[7],"ReferenceFilesIds":[],"FileCount":1,"Files":[{"LanguageId":7,
"AsReference":false,"GroupKey":"G","File":{"Identifier":"F","SecondKey":1,"DisplayName":"F",
"Path":"\\de\\f.doc","PackageState":0,"DependentFiles":[]}}],"TmCount":0,"Tms":[],"TbCount":0,"Tbs":[]},
"Project":{"ProjectId":"{P1}","Name":"Old","RootProjectId":"{P1}","ParentProjectId":"{P1}",
"SourceLanguageId":9,"TargetLanguages":[{"LanguageId":7,"FolderName":"de",
"ServerTermbaseDescriptor":"","FileGroups":[{"Key":"G"}]}]}})");
  auto created = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  EXPECT_EQ(created->ReferenceFilesData()->Count(), 0);
  EXPECT_FALSE(created->DtdSettings()->Enabled());
  EXPECT_EQ(created->TargetLanguages()->ItemByLanguageId(7)->FileGroups()->ItemByKey("G")->Key(), "G");
  auto received = translator->SystemDb()->ReadPackageDataFile(kDataFile);
  EXPECT_EQ(received->Kind(), kKindReceivedRequest);
  created->Packages()->Import(received);
  EXPECT_EQ(created->Packages()->ItemById("{K1}")->Files()->Item(1)->FileData()->Path(), "\\de\\f.doc");
}

TEST_P(DataFileTest, ImportCreatesThenUpdatesProjectFilesAndReplacesTheRecordInPlace) {
  auto request = FilledRequest();
  auto received = Sent(request);
  auto local = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  local->Packages()->Import(received);

  auto list = local->Packages();
  ASSERT_EQ(list->Count(), 1);
  auto stored = list->Item(1);
  EXPECT_EQ(stored->Kind(), kKindReceivedRequest);
  EXPECT_EQ(stored->PackageId(), request->PackageId());
  EXPECT_EQ(Identifiers(stored), (std::vector<std::string>{"F-1", "F-2", "F-3"}));
  EXPECT_EQ(stored->Files()->Item(1)->FileData()->DependentFiles()->Count(), 2);
  EXPECT_EQ(stored->Tms()->Count(), 2);

  // The imported object is bound to the stored record: what is set later is kept.
  received->SetContentsFilePath("D:\\Work\\Contents.xml");
  EXPECT_EQ(local->Packages()->ItemById(request->PackageId())->ContentsFilePath(), "D:\\Work\\Contents.xml");

  // The manager changes a project file and sends the record again.
  manager->AddProjectFile(kProjectId, {"F-1", 201, "Guide v2", "\\de\\guide2.doc", {"\\de\\new.png"}, 0, "A7"});
  local->Packages()->Import(Sent(request));
  list = local->Packages();
  ASSERT_EQ(list->Count(), 1);
  auto data = list->Item(1)->Files()->Item(1)->FileData();
  EXPECT_EQ(data->SecondKey(), 201);
  EXPECT_EQ(data->DisplayName(), "Guide v2");
  EXPECT_EQ(data->Path(), "\\de\\guide2.doc");
  ASSERT_EQ(data->DependentFiles()->Count(), 1);
  EXPECT_EQ(data->DependentFiles()->Item(1)->Path(), "\\de\\new.png");
  EXPECT_EQ(list->Item(1)->Files()->Count(), 3);
}

TEST_P(DataFileTest, ImportRefusesRecordsOfOtherProjectsAndRecordsNotReceived) {
  auto received = Sent(FilledRequest());
  ProjectSpec other = ManagerProject();
  other.projectId = "{OTHER}";
  auto otherProject = translator->CreateProject(other);
  ExpectAutomationError([&] { otherProject->Packages()->Import(received); }, 5, "LqsDb.PackageList.Import",
                        {"belongs to the project \"{PROJ-0001}\""});
  ExpectAutomationError([&] { project->Packages()->Import(project->Packages()->AddRecord("Own", 1)); }, 5,
                        "LqsDb.PackageList.Import", {"not kind 1"});
  ExpectAutomationError([&] { project->Packages()->Import(nullptr); }, 91, "LqsDb.PackageList.Import");
  EXPECT_EQ(otherProject->Packages()->Count(), 0);
}

TEST_P(DataFileTest, IdsWithQuotesAndSqlTextAreStoredVerbatim) {
  const std::string hostileId = "x'); DROP TABLE project; --\"";
  ProjectSpec definition = ManagerProject();
  definition.projectId = hostileId;
  definition.name = "Robert'); DELETE FROM package_record; --";
  manager->CreateProject(definition);
  PackageRecordSpec recordSpec;
  recordSpec.packageId = "id' OR '1'='1";
  recordSpec.packageName = "\"quoted\" \\ back\nslash";
  recordSpec.files = {PackageFileSpec{7, "F-1", false}};
  Sent(manager->AddPackageRecord(hostileId, recordSpec));

  auto local = translator->UserData()->CreateProject("D:\\Work", kDataFile);
  local->Packages()->Import(translator->SystemDb()->ReadPackageDataFile(kDataFile));
  EXPECT_EQ(local->ProjectId(), hostileId);
  EXPECT_EQ(local->Name(), definition.name);
  auto stored = local->Packages()->ItemById("id' OR '1'='1");
  EXPECT_EQ(stored->PackageName(), recordSpec.packageName);
  EXPECT_FALSE(translator->SystemDb()->ProjectExists("x"));
  EXPECT_TRUE(manager->SystemDb()->ProjectExists(kProjectId));
}

// --------------------------------------------------------------- bad files

struct BadFile {
  const char* name;
  // Takes the text by value, so each case starts from the undamaged file and the changes do not
  // add up.
  std::function<std::string(std::string)> change;  // from a good file's text
  const char* fragment;
};

// Changes the first match only. A pattern that no longer occurs fails the test, since otherwise an
// unchanged file would be tested under the name of a damaged one.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture text lacks " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_P(DataFileTest, DamagedOrHostileFilesAreRefusedAndNothingIsWritten) {
  FilledRequest()->WritePackageDataFile(kDataFile);
  const std::string good = ReadFile(kDataFile);
  const auto replace = [](std::string from, std::string to) {
    return [from, to](std::string t) { return Replace(std::move(t), from, to); };
  };
  const std::vector<BadFile> cases = {
      {"empty", [](std::string) { return std::string(); }, "the file is empty"},
      {"not json", [](std::string) { return std::string("PK\x03\x04 binary"); }, "not a package data file"},
      {"other format", replace("KORVELPackageData", "SomethingElse"), "not a package data file"},
      {"newer version", replace("\"Version\":2", "\"Version\":3"), "version 3 is not supported"},
      {"version as text", replace("\"Version\":2", "\"Version\":\"2\""), "must be a whole number, found a text"},
      {"older version with newer fields", replace("\"Version\":2", "\"Version\":1"),
       "field \"Project.TargetLanguages[0].FileGroups[0].ReferenceFiles\": unknown field"},
      {"missing field", replace("\"Kind\":1,", ""), "the field \"Kind\" is missing"},
      {"kind as text", replace("\"Kind\":1", "\"Kind\":\"1\""), "field \"Record.Kind\""},
      {"unknown kind", replace("\"Kind\":1", "\"Kind\":9"), "must be from 1 to 4"},
      {"flag as number", replace("\"AsReference\":false", "\"AsReference\":0"), "must be true or false"},
      {"second key too big", replace("\"SecondKey\":101", "\"SecondKey\":99999999999"), "does not fit 32 bits"},
      {"fraction", replace("\"SecondKey\":101", "\"SecondKey\":10.5"), "found a fraction"},
      {"location kind", replace("\"LocationKind\":0", "\"LocationKind\":7"), "must be from 0 to 6"},
      {"huge count", replace("\"FileCount\":3", "\"FileCount\":2000000000"), "more than the file can hold"},
      {"count differs", replace("\"FileCount\":3", "\"FileCount\":4"),
       "field \"Record.FileCount\": declares 4 entries but the list holds 3"},
      {"negative count", replace("\"TmCount\":2", "\"TmCount\":-1"), "cannot be negative"},
      {"path climbing out", replace("\\\\de\\\\guide.doc", "\\\\..\\\\..\\\\etc\\\\passwd"),
       "is not a relative path"},
      {"reference entry climbing out", replace("\\\\ref\\\\de.pdf", "\\\\ref\\\\..\\\\..\\\\x.pdf"),
       "is not a relative path"},
      {"dtd path climbing out", replace("b7\\\\first.dtd", "..\\\\..\\\\first.dtd"), "climbs out of the level's folder"},
      {"set entries without id", replace("\"Identifier\":\"REF-7\"", "\"Identifier\":\"\""),
       "a set with entries needs an identifier"},
      {"dtd switch as text", replace("\"Enabled\":true", "\"Enabled\":\"yes\""), "must be true or false"},
      {"network path", replace("\\\\de\\\\guide.doc", "\\\\\\\\evil\\\\share\\\\x"), "is not a relative path"},
      {"local resource climbing out", replace("\"mem\\\\de.tm\"", "\"..\\\\..\\\\secret.tm\""),
       "relative path \"..\\..\\secret.tm\" of a local resource is not a relative path"},
      {"local resource on a drive", replace("\"mem\\\\de.tm\"", "\"D:\\\\de.tm\""),
       "of a local resource is not a relative path"},
      {"language folder outside", replace("\"FolderName\":\"de\"", "\"FolderName\":\"C:\\\\Windows\""),
       "is not a folder name below the project folder"},
      {"unknown field", replace("\"Kind\":1,", "\"Kind\":1,\"Extra\":1,"), "field \"Record.Extra\": unknown field"},
      {"duplicate field", replace("\"Kind\":1,", "\"Kind\":1,\"Kind\":1,"), "appears twice"},
      {"nul escape", replace("\"PackageName\":\"Spring", "\"PackageName\":\"Spr\\u0000ing"), "NUL"},
      {"invalid utf-8", replace("\"PackageName\":\"Spring", "\"PackageName\":\"Spr\xC3\x28ing"), "not valid UTF-8"},
      {"empty package id", [](std::string t) {
         const auto at = t.find("\"PackageId\":\"");
         const auto end = t.find('"', at + 13);
         return t.replace(at + 13, end - at - 13, "");
       }, "must not be empty"},
      {"project id differs", replace("\"Project\":{\n\"ProjectId\":\"{PROJ-0001}\"",
                                     "\"Project\":{\n\"ProjectId\":\"{PROJ-0002}\""),
       "differs from the record's project id"},
      {"truncated", [](std::string t) { return t.substr(0, t.size() / 2); }, "truncated"},
      {"trailing data", [](std::string t) { return t + "{}"; }, "after the end of the document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kDataFile, c.change(good));
    ExpectAutomationError([&] { translator->SystemDb()->ReadPackageDataFile(kDataFile); }, 13, kRead,
                          {"C:\\Pkg\\KORVELPackage.lqpd", c.fragment});
    ExpectAutomationError([&] { translator->UserData()->CreateProject("D:\\Work", kDataFile); }, 13,
                          "LqsDb.UserData.CreateProject", {c.fragment});
    EXPECT_FALSE(translator->SystemDb()->ProjectExists(kProjectId));
  }
  // The untouched text still reads.
  WriteFile(kDataFile, good);
  EXPECT_EQ(translator->SystemDb()->ReadPackageDataFile(kDataFile)->Files()->Count(), 3);
}

TEST_P(DataFileTest, MissingFilesAndUnmappedPathsRaiseFileErrors) {
  ExpectAutomationError([&] { translator->SystemDb()->ReadPackageDataFile("C:\\Pkg\\none.lqpd"); }, 53, kRead,
                        {"C:\\Pkg\\none.lqpd"});
  ExpectAutomationError([&] { translator->SystemDb()->ReadPackageDataFile("C:\\NoFolder\\x.lqpd"); }, 76,
                        kRead, {"C:\\NoFolder\\x.lqpd"});
  ExpectAutomationError([&] { translator->SystemDb()->ReadPackageDataFile("Q:\\x.lqpd"); }, 76, kRead,
                        {"Q:\\x.lqpd"});
  ExpectAutomationError([&] { FilledRequest()->WritePackageDataFile("C:\\NoFolder\\x.lqpd"); }, 76,
                        "LqsDb.PackageData.WritePackageDataFile", {"C:\\NoFolder\\x.lqpd"});
}

LQS_ON_BOTH_STORES(DataFileTest);

}  // namespace
}  // namespace LqsDbTest
