// Opening a received package: binding the translator's project or creating
// it, the base folders the containers get, return packages and their
// request, whether a package was imported, the temporary folder and the
// guard over the package's life, the refusals, and packages that are bad or
// hostile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/external/LqsGuard.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/RunCommand.h"
#include "tests/package/ReceiveFixture.h"

namespace {

using namespace LqsPackage2;
using LqsTest::ExpectAutomationError;
using LqsTest::Find;
using LqsTest::PackageErrorNumber;

// The error number a package gives for a call that its present use does not allow. It is worked
// out once here because tests below expect it after inspection and after a failed open alike.
const std::int32_t kForUse = PackageErrorNumber(qsPackageErrorInvalidOperationForUse);

class OpenPackageTest : public LqsTest::ReceiveTest {};

// Follows one package through its whole life, and the order of the steps carries the test: the
// refusals need the package unbound, the import needs the project that CreateProjectInstance
// makes, and the second open at the end needs both that project and the release of the first
// package.
TEST_F(OpenPackageTest, UnknownProjectOpensUnboundUntilCreateProjectInstance) {
  const std::string path = BuildRequest();
  auto package = Open(path);

  EXPECT_EQ(package->Use(), qsPackageUseImport);
  // The receiver knows no such project yet. That is not an error: the package opens for import
  // with a null project, and what depends on a project waits for CreateProjectInstance.
  EXPECT_EQ(package->Project(), nullptr);
  EXPECT_EQ(package->OriginalPackageData(), nullptr);
  EXPECT_EQ(package->PackageFileName(), "");
  EXPECT_NE(package->LqsGuard(), nullptr);
  EXPECT_EQ(package->PackageName(), "Spring drop");
  EXPECT_EQ(package->PackageId(), requestId_);
  EXPECT_EQ(package->PackageData()->Kind(), LqsDb::kKindReceivedRequest);
  auto containers = package->Containers();
  ASSERT_EQ(containers->Count(), 2);
  EXPECT_EQ(containers->Item(1)->LangId(), "1031");
  EXPECT_EQ(containers->Item(2)->LangId(), "1036");
  EXPECT_EQ(containers->Item(1)->Files()->Count(), 2);
  // With no project there is no folder to derive, so each container answers with an empty string
  // instead of raising an error.
  for (std::int32_t i = 1; i <= 2; ++i) EXPECT_EQ(containers->Item(i)->BaseFolder(), "");

  EXPECT_FALSE(package->AlreadyImported());
  // This has to run before the project is created, because the same call succeeds once the package
  // is bound.
  ExpectAutomationError([&] { package->ImportData(); },
                        PackageErrorNumber(qsPackageErrorProjectNotSet),
                        "LqsPackage2.Package.ImportData");

  package->CreateProjectInstance("C:\\Trans");
  ASSERT_NE(package->Project(), nullptr);
  EXPECT_EQ(package->Project()->ProjectId(), "PRJ-7");
  EXPECT_EQ(package->Project()->Folder(), "C:\\Trans");
  // Only opening points the containers at folders.
  for (std::int32_t i = 1; i <= 2; ++i) EXPECT_EQ(containers->Item(i)->BaseFolder(), "");
  // Binding happens once. A second call is refused even though it names a different folder, and
  // the message must be the text kept for that error code.
  ExpectAutomationError([&] { package->CreateProjectInstance("C:\\Other"); },
                        PackageErrorNumber(qsPackageErrorInvalidProjectAlreadySet),
                        "LqsPackage2.Package.CreateProjectInstance",
                        {modPackageErrors::PackageErrorMessage(
                            qsPackageErrorInvalidProjectAlreadySet)});

  package->ImportData();
  // The answer was false before the import and turns true on the same object, so it follows the
  // import and is not fixed when the package is opened.
  EXPECT_TRUE(package->AlreadyImported());
  package->ImportData();  // nothing here prevents a second import
  EXPECT_TRUE(package->AlreadyImported());

  // The package lives in one temporary folder, which goes with it.
  EXPECT_EQ(TempEntries().size(), 1U);
  // Both handles are dropped before the temporary folder is looked for, so the check describes the
  // state once the test holds nothing of the package.
  containers.reset();
  package.reset();
  EXPECT_TRUE(TempEntries().empty());

  // The release ended the guard's recording, so the same backup file takes a
  // new one; the project is known now and the containers get its folders.
  auto again = Open(path);
  ASSERT_NE(again->Project(), nullptr);
  const auto languages = again->Project()->TargetLanguages();
  // The expected folder is taken from the project instead of being written out, since
  // CreateProjectInstance chose it. The container holds its language as the text "1031", while the
  // project is asked with the number 1031.
  EXPECT_EQ(again->Containers()->Item(1)->BaseFolder(),
            languages->ItemByLanguageId(1031)->Folder());
  // The manager's project has no French, so neither has the translator's.
  EXPECT_EQ(languages->Count(), 1);
  EXPECT_EQ(again->Containers()->Item(2)->BaseFolder(), "");
  // This is a new package object, yet it reports the import made through the first one. The answer
  // therefore comes from what the receiver has recorded, not from the state of a package.
  EXPECT_TRUE(again->AlreadyImported());
}

// Covers how a container's language id becomes a base folder. The package is built with five
// ordinary languages, and three ids are then rewritten in the manifest.
TEST_F(OpenPackageTest, BaseFoldersComeFromTheTranslatorsTargetLanguages) {
  const std::string built = Build({"1031", "1036", "1040", "1049", "1041"});
  Repack(built, "C:\\In\\p.lqp", [&](const std::string& folder) {
    EditManifest(folder, [](const LqsXml::DocumentPtr& manifest) {
      // Find counts elements from 0 while the collections count from 1, so index 1 is the
      // container later read as Item(2), index 2 is Item(3), and index 4 is Item(5), which was
      // built as 1041.
      Find(manifest, "Container", 1)->SetAttribute("LanguageId", "");
      Find(manifest, "Container", 2)->SetAttribute("LanguageId", "de");
      Find(manifest, "Container", 4)->SetAttribute("LanguageId", "1040.2");
    });
  });
  // The project knows 1031 and 1040 only. Item(4) keeps 1049 and so matches nothing. The container
  // built for 1040 now says "de", which leaves "1040.2" as the one id that can lead to L1040.
  ReceiverKnowsProject({1031, 1040});
  auto package = Open("C:\\In\\p.lqp");

  // Listed in container order: entry i - 1 belongs to Item(i).
  const char* expected[] = {
      "C:\\Trans\\L1031",  // a target language of the project
      "C:\\Trans",         // no language: the project folder
      "",                  // not a number: no folder, no error
      "",                  // a number the project has no language for
      "C:\\Trans\\L1040",  // read as a number the way automation reads it
  };
  auto containers = package->Containers();
  ASSERT_EQ(containers->Count(), 5);
  for (std::int32_t i = 1; i <= 5; ++i) {
    SCOPED_TRACE(containers->Item(i)->LangId());
    EXPECT_EQ(containers->Item(i)->BaseFolder(), expected[i - 1]);
  }
  EXPECT_EQ(package->Project()->Folder(), "C:\\Trans");
  EXPECT_EQ(package->OriginalPackageData(), nullptr);  // a request looks up nothing
}

// A network container ships no archive of its own, so its element names
// none; it opens like any other container, and nothing but the entries the
// package names is unpacked.
TEST_F(OpenPackageTest, NetworkContainerOpensWithoutAnArchive) {
  auto manager = NewPackage();
  AddContainer(*manager, "1031", "C:\\Proj\\de", {"\\guide.doc"});
  MakeFolder("C:\\Proj\\fr");
  WriteFile("C:\\Proj\\fr\\net.doc", "published");
  MakeFolder("\\\\srv\\share\\drop");
  // The network container is put together by hand. Its source file lies below its base folder, and
  // the share folder it publishes to is created beforehand.
  auto network = manager->Containers()->Add(qsContainerTypeNetwork);
  network->SetLangId("1036");
  network->SetBaseFolder("C:\\Proj\\fr");
  network->SetNetworkPath("\\\\srv\\share\\drop");
  LqsDb::ProjectFileSpec definition;
  definition.identifier = "NET";
  definition.displayName = "NET";
  // This path is relative to the container's base folder: joined to C:\Proj\fr it names the
  // net.doc written above.
  definition.path = "\\net.doc";
  workspace_->AddProjectFile("PRJ-7", definition);
  network->Files()->Add(qsPackageFileTypeFile)->SetFileData(workspace_->ProjectFile("PRJ-7", "NET"));
  manager->BuildPackage("C:\\Out\\n.lqp", "C:\\Out\\Contents.xml");

  auto package = Open("C:\\Out\\n.lqp");
  auto containers = package->Containers();
  ASSERT_EQ(containers->Count(), 2);
  EXPECT_EQ(containers->Item(1)->ContainerType(), qsContainerTypeFile);
  EXPECT_EQ(containers->Item(2)->ContainerType(), qsContainerTypeNetwork);
  EXPECT_EQ(containers->Item(2)->Files()->Count(), 1);
  // The package's temporary folder is the only one below C:\\Temp. The
  // container archive is read inside the package file, not copied there.
  std::vector<std::string> unpacked;
  // The walk goes through all levels below C:\Temp and keeps regular files only, so the package's
  // own folder does not appear in the list.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Host("C:\\Temp")))
    if (entry.is_regular_file()) unpacked.push_back(entry.path().filename().string());
  // A directory walk returns entries in no specified order, so the names are sorted before they
  // are compared with a fixed list.
  std::sort(unpacked.begin(), unpacked.end());
  EXPECT_EQ(unpacked, (std::vector<std::string>{"Contents.xml", "KORVELPackage.lqpd"}));
}

// Return packages are made here by changing a request package, so that the two differ in one
// thing: the first carries a reply to a request the workspace holds, the second names a request
// that does not exist.
TEST_F(OpenPackageTest, ReturnPackageFindsTheRequestItAnswers) {
  const std::string built = BuildRequest();
  // Building the package also left its record in the manager's project, and the reply has to be
  // created from that very record to carry its id.
  const auto request = project_->Packages()->ItemById(requestId_);
  const auto reply = request->CreateReplyRecord();
  LqsDb::PackageRecordSpec stray;
  stray.kind = LqsDb::kKindReply;
  stray.requestId = "REQ-NOT-HERE";
  const auto unanswered = workspace_->AddPackageRecord("PRJ-7", stray);

  // Turns a copy of the built request into a return package in two steps: the manifest's type
  // becomes "Return", and the package data file is replaced by the given record. The containers
  // stay as they were, as they play no part in finding the request.
  const auto makeReturn = [&](const std::string& to, const LqsDb::PackageDataPtr& record) {
    Repack(built, to, [&](const std::string& folder) {
      EditManifest(folder, [](const LqsXml::DocumentPtr& manifest) {
        Find(manifest, "Type")->SetAttribute("Value", "Return");
      });
      ReplacePackageData(folder, record);
    });
  };
  makeReturn("C:\\In\\reply.lqp", reply);
  makeReturn("C:\\In\\stray.lqp", unanswered);

  // The manager opens the answer in the workspace that sent the request.
  auto answer = Open("C:\\In\\reply.lqp", "C:\\Backup\\a.lqb", workspace_);
  EXPECT_EQ(answer->PackageType(), qsPackageTypeReturn);
  // The record went into the package as a reply and comes out as a received reply. Opening gives
  // the data the receiving side's kind, just as a request turns into a received request in the
  // first test.
  EXPECT_EQ(answer->PackageData()->Kind(), LqsDb::kKindReceivedReply);
  ASSERT_NE(answer->OriginalPackageData(), nullptr);
  EXPECT_EQ(answer->OriginalPackageData()->PackageId(), requestId_);
  EXPECT_EQ(answer->OriginalPackageData()->Kind(), LqsDb::kKindRequest);
  // The reply made here has the same id but another kind.
  EXPECT_FALSE(answer->AlreadyImported());
  answer->ImportData();
  // Opening found the earlier reply record and did not count it. The import adds a record of the
  // received kind under the same id, and that one does count.
  EXPECT_TRUE(answer->AlreadyImported());

  // A return whose request cannot be found still opens for import. The missing request shows only
  // as null original data, so callers must test for null before they use it.
  auto orphan = Open("C:\\In\\stray.lqp", "C:\\Backup\\b.lqb", workspace_);
  EXPECT_EQ(orphan->Use(), qsPackageUseImport);
  EXPECT_EQ(orphan->OriginalPackageData(), nullptr);
}

TEST_F(OpenPackageTest, UndoRestoresWhatExtractionOverwroteByteForByte) {
  const std::string path = BuildRequest();
  ReceiverKnowsProject({1031});
  // The length is given because a string built from the literal alone would stop at the zero byte
  // after 22 characters. With the zero, 0xff, CR and LF it is 26 bytes, which shows up any
  // handling that treats the file as text.
  const std::string oldGuide("the translator's guide\0\xff\r\n", 26);
  WriteFile("C:\\Trans\\L1031\\guide.doc", oldGuide);
  WriteFile("C:\\Trans\\L1031\\sub\\notes.txt", "old notes");

  auto package = Open(path);
  package->Containers()->Item(1)->ExtractAll();
  // The overwriting is proved first. If extraction had written nothing, the checks after the undo
  // would pass without any undo having happened.
  EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\guide.doc"), "content of F1");
  EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\sub\\notes.txt"), "content of F2");

  package->UndoContainerExportOperations();
  EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\guide.doc"), oldGuide);
  EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\sub\\notes.txt"), "old notes");
  // The undo ends the recording, but what was recorded can still be replayed, as the second call
  // below relies on.
  EXPECT_FALSE(package->LqsGuard()->IsActive());
  // A second undo writes the same contents again.
  package->UndoContainerExportOperations();
  EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\guide.doc"), oldGuide);
  EXPECT_EQ(package->Use(), qsPackageUseImport);
}

// A stored container archive is read inside the package file; one that a
// peer's tool deflated cannot be, and is extracted into the temporary folder
// first. Either way every file comes out.
TEST_F(OpenPackageTest, ContainerArchivesAreReadWhereTheyLieOrExtractedWhenDeflated) {
  const std::string built = BuildRequest();
  ReceiverKnowsProject({1031, 1036});
  using ArchiveComponent::CompressionMethod;
  // Each case pairs the compression of the container archives with the files expected below
  // C:\Temp after opening. The lists are in sorted order because the names found are sorted before
  // the comparison.
  const std::pair<CompressionMethod, std::vector<std::string>> cases[] = {
      {CompressionMethod::Store, {"Contents.xml", "KORVELPackage.lqpd"}},
      {CompressionMethod::Deflate,
       {"Contents.xml", "KORVELPackage.lqpd", "PackageData1.lqpc", "PackageData2.lqpc"}},
  };
  for (const auto& [compression, unpacked] : cases) {
    SCOPED_TRACE(static_cast<int>(compression));
    // Clears what the previous round extracted. Otherwise the files of the stored round would
    // satisfy the checks of the deflated round even if that one extracted nothing.
    LqsTest::RemoveHostTree(Host("C:\\Trans"));
    // The edit does nothing and the empty entry list keeps every entry, so the compression is the
    // only thing that differs between the rounds.
    Repack(built, "C:\\In\\p.lqp", [](const std::string&) {}, {}, compression);
    auto package = Open("C:\\In\\p.lqp");
    std::vector<std::string> names;
    // The package of the previous round was released at the end of its iteration and took its
    // temporary folder along, so this list shows the files of the present package only.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Host("C:\\Temp")))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, unpacked);
    package->Containers()->Item(1)->ExtractAll();
    package->Containers()->Item(2)->ExtractAll();
    EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\guide.doc"), "content of F1");
    EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\sub\\notes.txt"), "content of F2");
    // The contents are numbered across the whole package, not within a container: the German
    // container holds F1 and F2, so the French guide.doc is F3.
    EXPECT_EQ(ReadFile("C:\\Trans\\L1036\\guide.doc"), "content of F3");
  }
}

TEST_F(OpenPackageTest, AlreadyImportedNeedsTheExactIdAndTheSameKind) {
  const std::string path = BuildRequest();
  ReceiverKnowsProject({1031});
  // Swaps the case of each letter and leaves other characters alone, so "aB-1" would become
  // "Ab-1": a different id that equals the real one as soon as case is ignored.
  std::string otherCase = requestId_;
  for (char& c : otherCase)
    c = std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c))
                                                    : static_cast<char>(std::tolower(c));
  // An id without letters would come through the swap unchanged. The first record below would then
  // be an exact match and the test would no longer try what it is meant to.
  ASSERT_NE(otherCase, requestId_) << "the package id has no letters";

  const auto add = [&](const std::string& id, std::int32_t kind) {
    LqsDb::PackageRecordSpec record;
    record.packageId = id;
    record.kind = kind;
    receiver_->AddPackageRecord("PRJ-7", record);
  };
  // Two near misses are recorded together: the first has the right kind and a wrong id, the second
  // the right id and a wrong kind. A lookup that dropped either condition would answer true here.
  add(otherCase, LqsDb::kKindReceivedRequest);
  add(requestId_, LqsDb::kKindReceivedReply);
  EXPECT_FALSE(Open(path)->AlreadyImported());
  // This record agrees in both id and kind, and it is the only change before the answer must turn
  // true.
  add(requestId_, LqsDb::kKindReceivedRequest);
  EXPECT_TRUE(Open(path, "C:\\Backup\\second.lqb")->AlreadyImported());
}

TEST_F(OpenPackageTest, ManifestAloneOpensForInspection) {
  // The returned path is not needed. What counts is the manifest that the build leaves at
  // C:\Out\Contents.xml, which is inspected below without its package.
  BuildRequest();
  // A manifest written by hand: one Container is in its usual place and another sits under an
  // unrelated element, and neither lists any files.
  WriteFile("C:\\In\\odd.xml",
            "<KorvelPackage PackageVersion=\"5.5.1\"><PackageDetails><Type Value=\"Update\"/>"
            "</PackageDetails><Project/><Sender/><Containers><Container LanguageId=\"7\"/>"
            "</Containers><Elsewhere><Container LanguageId=\"9\"/></Elsewhere></KorvelPackage>");

  auto inspected = TrackedPackage();
  inspected->OpenContentsFile("C:\\Out\\Contents.xml");
  EXPECT_EQ(inspected->Use(), qsPackageUseInfo);
  EXPECT_EQ(inspected->PackageName(), "Spring drop");
  ASSERT_EQ(inspected->Containers()->Count(), 2);
  EXPECT_EQ(inspected->Containers()->Item(2)->LangId(), "1036");
  EXPECT_EQ(inspected->Containers()->Item(1)->Files()->Count(), 2);
  // Inspection reads the manifest and nothing else. A base folder belongs to a package opened for
  // import, so even reading it is refused here, while the language and the files can be read.
  ExpectAutomationError([&] { inspected->Containers()->Item(1)->BaseFolder(); }, kForUse, "");
  // Opening a manifest starts no guard, reads no package data and makes no temporary folder, so
  // these stay null and C:\Temp stays empty.
  EXPECT_EQ(inspected->LqsGuard(), nullptr);
  EXPECT_EQ(inspected->PackageData(), nullptr);
  EXPECT_TRUE(TempEntries().empty());

  // Every "Container" element counts, wherever it is, in document order.
  auto odd = TrackedPackage();
  odd->OpenContentsFile("C:\\In\\odd.xml");
  EXPECT_EQ(odd->PackageType(), qsPackageTypeUpdate);
  ASSERT_EQ(odd->Containers()->Count(), 2);
  EXPECT_EQ(odd->Containers()->Item(1)->LangId(), "7");
  EXPECT_EQ(odd->Containers()->Item(2)->LangId(), "9");

  auto missing = TrackedPackage();
  ExpectAutomationError([&] { missing->OpenContentsFile("C:\\In\\none.xml"); }, 53, "LqsXml",
                        {"none.xml"});
  // The failed attempt leaves the package uninitialised, not half in the inspection state.
  EXPECT_EQ(missing->Use(), qsPackageUseUnInit);
}

// Runs a table of forbidden calls against packages in three states: opened without a project,
// opened with one, and inspected from a manifest. Each call must fail with its own code and
// message and change nothing.
TEST_F(OpenPackageTest, RefusalsOfOpenedAndInspectedPackages) {
  const std::string path = BuildRequest();
  // This open must come before ReceiverKnowsProject. The project is looked up during the open, so
  // the other way round this package would be bound too and the "ImportData unbound" case would
  // lose its subject.
  auto opened = Open(path);  // no project bound
  ReceiverKnowsProject({1031});
  // It gets a backup file of its own because the first package is still alive and its recording
  // has not ended.
  auto bound = Open(path, "C:\\Backup\\bound.lqb");
  auto inspected = TrackedPackage();
  inspected->OpenContentsFile("C:\\Out\\Contents.xml");

  // One forbidden call: the package it is made on, the call itself, the error code it must give,
  // and the source the error must name.
  struct Case {
    const char* name;
    std::shared_ptr<Package> package;
    std::function<void(Package&)> call;
    qsPackageError code;
    std::string source;
  };
  const std::string a = "LqsPackage2.Package.";
  const Case cases[] = {
      {"OpenPackage opened", opened, [&](Package& p) { p.OpenPackage(path, "C:\\B\\x.lqb"); },
       qsPackageErrorInvalidOperationForUse, ""},
      {"OpenPackage inspected", inspected,
       [&](Package& p) { p.OpenPackage(path, "C:\\B\\x.lqb"); },
       qsPackageErrorInvalidOperationForUse, ""},
      {"OpenContentsFile opened", opened,
       [](Package& p) { p.OpenContentsFile("C:\\Out\\Contents.xml"); },
       qsPackageErrorInvalidOperationForUse, a + "OpenContentsFile"},
      {"OpenContentsFile inspected", inspected,
       [](Package& p) { p.OpenContentsFile("C:\\Out\\Contents.xml"); },
       qsPackageErrorInvalidOperationForUse, a + "OpenContentsFile"},
      {"AlreadyImported inspected", inspected, [](Package& p) { p.AlreadyImported(); },
       qsPackageErrorInvalidOperationForUse, a + "AlreadyImported"},
      {"CreateProjectInstance inspected", inspected,
       [](Package& p) { p.CreateProjectInstance("C:\\New"); },
       qsPackageErrorInvalidOperationForUse, a + "CreateProjectInstance"},
      {"CreateProjectInstance bound", bound,
       [](Package& p) { p.CreateProjectInstance("C:\\New"); },
       qsPackageErrorInvalidProjectAlreadySet, a + "CreateProjectInstance"},
      {"ImportData inspected", inspected, [](Package& p) { p.ImportData(); },
       qsPackageErrorInvalidOperationForUse, a + "ImportData"},
      {"ImportData unbound", opened, [](Package& p) { p.ImportData(); },
       qsPackageErrorProjectNotSet, a + "ImportData"},
      {"GetAllLanguages inspected", inspected, [](Package& p) { p.GetAllLanguages(); },
       qsPackageErrorInvalidOperationForUse, a + "GetAllLanguages"},
      {"GetRequiredLanguages inspected", inspected,
       [](Package& p) { p.GetRequiredLanguages(); }, qsPackageErrorInvalidOperationForUse,
       a + "GetRequiredLanguages"},
      {"CheckExtraction inspected", inspected, [](Package& p) { p.CheckExtraction(); },
       qsPackageErrorInvalidOperationForUse, a + "CheckExtraction"},
  };
  // The three packages are shared by all the cases, so their state is compared around each call. A
  // refused call that left something behind would otherwise disturb the cases after it and the
  // failure would show up in the wrong place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qsPackageUse useBefore = c.package->Use();
    const auto projectBefore = c.package->Project();
    // The manifest is compared as XML text, so a change inside the same document object is noticed
    // as well.
    const std::string manifestBefore = Manifest(*c.package)->Xml();
    ExpectAutomationError([&] { c.call(*c.package); }, PackageErrorNumber(c.code), c.source,
                          {modPackageErrors::PackageErrorMessage(c.code)});
    EXPECT_EQ(c.package->Use(), useBefore);
    EXPECT_EQ(c.package->Project(), projectBefore);
    EXPECT_EQ(Manifest(*c.package)->Xml(), manifestBefore);
  }
  // The paths named by the refused calls must not exist either: a refusal comes before any project
  // folder or backup file is created.
  EXPECT_FALSE(ThreadFileSystem().FolderExists("C:\\New"));
  EXPECT_FALSE(ThreadFileSystem().FileExists("C:\\B\\x.lqb"));
  // A package never opened has no guard to undo with.
  ExpectAutomationError([&] { inspected->UndoContainerExportOperations(); }, 91,
                        "LqsPackage2.Package.UndoContainerExportOperations", {"guard"});
}

// Shows which of the two settings an open needs and when. SystemDb is needed even for an unknown
// project, UserData only once the package's project is known to the receiver.
TEST_F(OpenPackageTest, MissingSystemDbOrUserDataFailsAfterTheContainersWereRead) {
  const std::string path = BuildRequest();
  auto noDb = TrackedPackage();
  noDb->SetUserData(receiver_->UserData());
  ExpectAutomationError([&] { noDb->OpenPackage(path, "C:\\Backup\\1.lqb"); }, 91,
                        "LqsPackage2.Package.OpenPackage", {"SystemDb"});
  // A half-finished state that callers can meet: the containers have been read from the manifest
  // and can be counted, but the package does not count as opened.
  EXPECT_EQ(noDb->Use(), qsPackageUseUnInit);
  EXPECT_EQ(noDb->Containers()->Count(), 2);

  // Without user data only a known project cannot be opened.
  auto unknown = TrackedPackage();
  unknown->SetSystemDb(receiver_->SystemDb());
  unknown->OpenPackage(path, "C:\\Backup\\2.lqb");
  EXPECT_EQ(unknown->Use(), qsPackageUseImport);
  // The project is added only now, because the open just above had to meet an unknown one. From
  // here on the same package file leads to a known project and the missing UserData matters.
  ReceiverKnowsProject({1031});
  auto known = TrackedPackage();
  known->SetSystemDb(receiver_->SystemDb());
  ExpectAutomationError([&] { known->OpenPackage(path, "C:\\Backup\\3.lqb"); }, 91,
                        "LqsPackage2.Package.OpenPackage", {"UserData", "PRJ-7"});
  EXPECT_EQ(known->Use(), qsPackageUseUnInit);
  // The project was found but could not be bound, so the package must not show it.
  EXPECT_EQ(known->Project(), nullptr);
}

// Sets two failures side by side. One happens before the manifest is read and can be repeated on
// the same object; the other happens after it, and then that object refuses any further open.
TEST_F(OpenPackageTest, AFailedOpenCanBeTriedAgainWithTheSameBackupFile) {
  auto package = TrackedPackage();
  package->SetSystemDb(receiver_->SystemDb());
  package->SetUserData(receiver_->UserData());
  // The package file does not exist yet, so the attempt ends before any container is read.
  ExpectAutomationError([&] { package->OpenPackage("C:\\In\\later.lqp", "C:\\Backup\\r.lqb"); },
                        53, "ArchiveComponent.Archive.Extract", {"later.lqp"});
  EXPECT_EQ(package->Use(), qsPackageUseUnInit);

  // Creates the file that was missing. The same object and the same backup file are then used
  // again, so nothing of the failed attempt may stand in their way.
  BuildRequest("C:\\In\\later.lqp");
  package->OpenPackage("C:\\In\\later.lqp", "C:\\Backup\\r.lqb");
  EXPECT_EQ(package->Use(), qsPackageUseImport);
  EXPECT_EQ(package->Containers()->Count(), 2);

  // Once the manifest was read, another attempt is refused before anything
  // of the failed one is ended: its folder stays until the package goes.
  auto noDb = TrackedPackage();
  ExpectAutomationError([&] { noDb->OpenPackage("C:\\In\\later.lqp", "C:\\Backup\\s.lqb"); },
                        91, "LqsPackage2.Package.OpenPackage", {"SystemDb"});
  // One folder belongs to the first package, which is still open, and one to the failed attempt.
  EXPECT_EQ(TempEntries().size(), 2U);
  // This removes the cause of the first failure. If the next attempt is refused all the same, the
  // reason is the package's state and no longer the missing setting.
  noDb->SetSystemDb(receiver_->SystemDb());
  ExpectAutomationError([&] { noDb->OpenPackage("C:\\In\\later.lqp", "C:\\Backup\\s.lqb"); },
                        kForUse, "", {LqsTest::kUseMessage});
  EXPECT_EQ(noDb->Use(), qsPackageUseUnInit);
  EXPECT_EQ(TempEntries().size(), 2U);
  noDb.reset();
  package.reset();
  EXPECT_TRUE(TempEntries().empty());
}

// An open that fails once the containers are read leaves them to nobody:
// they extract nothing, and trying the open again is refused before the
// recording the first attempt started is touched.
TEST_F(OpenPackageTest, AnOpenThatFailedAfterTheContainersExtractsNothingAndKeepsItsRecording) {
  const std::string path = BuildRequest();
  ReceiverKnowsProject({1031, 1036});
  WriteFile("C:\\Trans\\L1031\\guide.doc", "the translator's own work");
  const auto projectBefore = Snapshot("C:\\Trans");
  // Only UserData is set, so the open gets as far as reading the containers and starting the
  // recording before it fails for want of SystemDb.
  auto package = TrackedPackage();
  package->SetUserData(receiver_->UserData());
  ExpectAutomationError([&] { package->OpenPackage(path, "C:\\Backup\\r.lqb"); }, 91,
                        "LqsPackage2.Package.OpenPackage", {"SystemDb"});
  const auto guard = package->LqsGuard();
  ASSERT_NE(guard, nullptr);
  ASSERT_TRUE(guard->IsActive());
  // The contents of the backup folder are kept so that a later attempt can be shown to have left
  // the recording alone.
  const auto journal = Snapshot("C:\\Backup");

  const auto container = package->Containers()->Item(1);
  // The container is given a real folder by hand, so that a missing target cannot be what stops
  // the extraction. The refusals below must come from the package's state.
  container->SetBaseFolder("C:\\Trans\\L1031");
  const auto file = container->Files()->Item(1);
  ExpectAutomationError([&] { container->ExtractAll(); }, kForUse, "", {LqsTest::kUseMessage});
  ExpectAutomationError([&] { container->ExtractFileGroup(file); }, kForUse, "");
  // All three ways to extract are tried, whole container, file group and single file, since a
  // check in only one of them would leave the others able to write.
  ExpectAutomationError([&] { container->ExtractSingleFile(file->RealFiles()->Item(1)); }, kForUse, "");
  EXPECT_EQ(Snapshot("C:\\Trans"), projectBefore);

  package->SetSystemDb(receiver_->SystemDb());
  ExpectAutomationError([&] { package->OpenPackage(path, "C:\\Backup\\r.lqb"); }, kForUse, "",
                        {LqsTest::kUseMessage});
  // The guard must be the same object, still recording, with its files unchanged. A second attempt
  // that restarted the recording would lose what is needed to undo the first.
  EXPECT_EQ(package->LqsGuard(), guard);
  EXPECT_TRUE(guard->IsActive());
  EXPECT_EQ(Snapshot("C:\\Backup"), journal);
  // Still one folder: the refused attempt did not make another.
  EXPECT_EQ(TempEntries().size(), 1U);
  ExpectAutomationError([&] { container->ExtractAll(); }, kForUse, "");
  package->UndoContainerExportOperations();
  // Nothing was extracted, so the undo has nothing to put back and the translator's file keeps its
  // own text.
  EXPECT_EQ(Snapshot("C:\\Trans"), projectBefore);
}

// The package data file may inflate no further than its reader reads: a
// deflate bomb in its place is refused before anything of it is written.
TEST_F(OpenPackageTest, OversizedPackageDataIsRefusedBeforeItIsInflated) {
  const std::string built = BuildRequest();
  // About 1 MB in the package, 1 GiB and 1 MiB inflated.
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2], 'w') as b:\n"
      "    for info in a.infolist():\n"
      "        if info.filename != 'KORVELPackage.lqpd': b.writestr(info, a.read(info.filename))\n"
      "    i = zipfile.ZipInfo('KORVELPackage.lqpd'); i.compress_type = zipfile.ZIP_DEFLATED\n"
      "    with b.open(i, 'w', force_zip64=True) as m:\n"
      "        block = bytes(1 << 20)\n"
      "        for _ in range(1025): m.write(block)\n";
  // The script copies every entry except the package data and writes that one anew as 1025 blocks
  // of 1,048,576 zero bytes. This makes 1,074,790,400 bytes, one block more than the 1,073,741,824
  // named in the expected error.
  WriteFile("C:\\Tools\\bomb.py", script);
  // The script creates the file but not the folder it goes into.
  MakeFolder("C:\\In");
  const auto result = LqsTest::RunCommand(
      "python3 " + LqsTest::Quote(Host("C:\\Tools\\bomb.py")) + " " + LqsTest::Quote(Host(built)) +
      " " + LqsTest::Quote(Host("C:\\In\\bomb.lqp")) + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  // Confirms that the test input is what it claims to be. Below 4 MiB on disk, the package can
  // only pass the limit by inflating, not by its own size.
  ASSERT_LT(std::filesystem::file_size(Host("C:\\In\\bomb.lqp")), std::uintmax_t{4} << 20);

  auto package = TrackedPackage();
  package->SetSystemDb(receiver_->SystemDb());
  ExpectAutomationError([&] { package->OpenPackage("C:\\In\\bomb.lqp", "C:\\Backup\\u.lqb"); }, 75,
                        "ArchiveComponent.Archive.Extract",
                        {"member \"KORVELPackage.lqpd\" refused", "more than 1073741824 bytes"});
  EXPECT_EQ(package->Use(), qsPackageUseUnInit);
  // Other entries may have been unpacked by the time of the refusal, so only the package data file
  // is ruled out, and finding it at any size is a failure.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Host("C:\\Temp"))) {
    if (entry.is_regular_file()) {
      EXPECT_NE(entry.path().filename(), "KORVELPackage.lqpd") << entry.path();
    }
  }
}

// A package whose second container holds one hostile member among good
// ones is refused as a whole: a host that asks first learns it before it
// imports anything, and extraction of any container refuses before the
// first file is written.
TEST_F(OpenPackageTest, OneHostileMemberRefusesEveryContainerBeforeAnythingIsWritten) {
  auto manager = NewPackage();
  AddContainer(*manager, "1031", "C:\\Proj\\de", {"\\guide.doc", "\\sub\\notes.txt"});
  AddContainer(*manager, "1036", "C:\\Proj\\fr", {"\\a.doc", "\\b.doc", "\\c.doc"});
  manager->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");
  manager.reset();
  ReceiverKnowsProject({1031, 1036});
  WriteFile("C:\\Trans\\L1031\\guide.doc", "the translator's own work");
  // The target that the paths leading out of the project aim at. Its text is read again after each
  // case to show that it was not overwritten.
  WriteFile("C:\\Outside\\b.doc", "outside every root");
  // The folder has to exist before the loop, because the link case plants its link inside it.
  MakeFolder("C:\\Trans\\L1036");

  // The third of the French container's files, "\b.doc", is made hostile.
  const auto setPath = [](std::string value) {
    // The value is captured by copy, because the returned function runs later in the loop, long
    // after the parameter is gone.
    return [value](const LqsXml::DocumentPtr& manifest) {
      // The index counts from 0 over the whole manifest, not within the container: guide.doc is 0,
      // notes.txt 1, a.doc 2 and b.doc 3.
      Find(manifest, "RealFile", 3)->SetAttribute("Path", value);
    };
  };
  const auto makeNetwork = [](std::string location) {
    return [location](const LqsXml::DocumentPtr& manifest) {
      // Index 1 is the second container, the French one. Once its type is Network, the file's
      // NetworkPath is the location that gets checked.
      Find(manifest, "Container", 1)->SetAttribute("Type", "Network");
      Find(manifest, "RealFile", 3)->SetAttribute("NetworkPath", location);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const LqsXml::DocumentPtr&)> edit;
    std::string link;  // a folder link to plant in the project: "link target"
    std::vector<std::string> fragments;
  };
  const std::vector<Case> cases = {
      {"leads out of the project", setPath("..\\..\\Outside\\b.doc"), "",
       {"\"..\\..\\Outside\\b.doc\"", "outside the container's base folder"}},
      {"absolute", setPath("\\Outside\\b.doc"), "", {"\"\\Outside\\b.doc\"", "absolute"}},
      {"through a link", setPath("out\\b.doc"), "C:\\Trans\\L1036\\out C:\\Outside",
       {"\"out\\b.doc\"", "passes through a link"}},
      {"a network copy outside any share", makeNetwork("..\\..\\Outside\\b.doc"), "",
       {"\"..\\..\\Outside\\b.doc\"", "not a full drive or share path"}},
  };
  // Each round repacks the untouched package from C:\Out, so exactly one edit is in force and the
  // rounds do not build on each other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repack("C:\\Out\\p.lqp", "C:\\In\\p.lqp", [&](const std::string& folder) {
      EditManifest(folder, c.edit);
    });
    // The text is split at its first space, so the link's own path may not contain one. The
    // library call takes the target first and the link second, the reverse of the order in the
    // text.
    if (!c.link.empty())
      std::filesystem::create_directory_symlink(Host(c.link.substr(c.link.find(' ') + 1)),
                                                Host(c.link.substr(0, c.link.find(' '))));
    // Taken after the link is planted, so that the link itself does not count as a change to the
    // project.
    const auto projectBefore = Snapshot("C:\\Trans");
    auto package = Open("C:\\In\\p.lqp");
    // The package opens and binds as usual. Such members are not found by the open but by the
    // check before extraction, which is why a host is meant to call CheckExtraction first.
    ASSERT_NE(package->Project(), nullptr);
    const auto containers = package->Containers();
    // One expectation serves every way in: the error names ExtractSingleFile as its source even
    // when CheckExtraction or ExtractAll was called, so callers cannot tell from the source which
    // call they made.
    const auto expectRefused = [&](const std::function<void()>& call) {
      try {
        call();
        ADD_FAILURE() << "not refused";
      } catch (const AutomationError& error) {
        EXPECT_EQ(error.Number(), 75) << error.what();
        EXPECT_EQ(error.Source(), "LqsPackage2.PackageContainer.ExtractSingleFile") << error.what();
        for (const std::string& fragment : c.fragments)
          EXPECT_NE(error.Description().find(fragment), std::string::npos) << error.what();
      }
    };
    expectRefused([&] { package->CheckExtraction(); });
    // The first container holds good files only, but it is refused too. Without this, its files
    // would be written before the trouble in the second container came to light.
    expectRefused([&] { containers->Item(1)->ExtractAll(); });
    // The first group is a.doc, a good file in the same container as the altered one, so a check
    // limited to the requested group would let it through.
    const auto french = containers->Item(2)->Files()->Item(1);
    expectRefused([&] { containers->Item(2)->ExtractFileGroup(french); });
    EXPECT_EQ(Snapshot("C:\\Trans"), projectBefore);
    EXPECT_EQ(ReadFile("C:\\Outside\\b.doc"), "outside every root");
    package.reset();
    // Removes the link itself, not the folder it points to, so that later rounds and the good
    // package below do not pass through it.
    if (!c.link.empty()) std::filesystem::remove(Host(c.link.substr(0, c.link.find(' '))));
  }

  // The good package passes; the check is made again once a base folder
  // has changed since.
  auto package = Open("C:\\Out\\p.lqp");
  package->CheckExtraction();
  const auto containers = package->Containers();
  // The folder of container 2 is changed and then container 1 is extracted. The check that passed
  // a moment ago no longer counts, and the error names the folder of the container that was not
  // even asked for.
  containers->Item(2)->SetBaseFolder("Q:\\L1036");
  ExpectAutomationError([&] { containers->Item(1)->ExtractAll(); }, 52,
                        "LqsPackage2.PackageContainer.ExtractSingleFile", {"Q:\\L1036"});
  EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\guide.doc"), "the translator's own work");
  // Putting the folder back makes the check pass again, so a refusal does not stick to the
  // package.
  containers->Item(2)->SetBaseFolder("C:\\Trans\\L1036");
  package->CheckExtraction();
  // A file put in a member's way after the check is still recorded before
  // it is replaced.
  WriteFile("C:\\Trans\\L1036\\b.doc", "written since the check");
  containers->Item(1)->ExtractAll();
  containers->Item(2)->ExtractAll();
  EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\guide.doc"), "content of F1");
  EXPECT_EQ(ReadFile("C:\\Trans\\L1036\\b.doc"), "content of F4");
  package->UndoContainerExportOperations();
  EXPECT_EQ(ReadFile("C:\\Trans\\L1031\\guide.doc"), "the translator's own work");
  // The undo brings back the text written after the check, which shows that the old contents are
  // recorded when a file is replaced and not when the check runs.
  EXPECT_EQ(ReadFile("C:\\Trans\\L1036\\b.doc"), "written since the check");
}

// Packages a peer or an attacker could send, made from a real one. Each
// fails OpenPackage with a clear error, leaves the package unopened and
// writes nothing into the translator's project.
TEST_F(OpenPackageTest, BadAndHostilePackagesFailTheOpenAndWriteNothing) {
  const std::string built = BuildRequest();
  ReceiverKnowsProject({1031, 1036});
  WriteFile("C:\\Trans\\L1031\\guide.doc", "the translator's own work");
  // A file outside both the temporary folder and the project that the absolute name below points
  // at. It is read after each case to show that it is untouched.
  WriteFile("C:\\Canary.lqpc", "outside every root");
  // The container index counts from 0, while the error text counts from 1: setFile(1, "..") is
  // reported as container 2. Both parameters are copied into the returned function because it runs
  // only when the package is repacked.
  const auto setFile = [](std::int32_t container, std::string value) {
    return [container, value](const std::string& folder) {
      EditManifest(folder, [&](const LqsXml::DocumentPtr& manifest) {
        Find(manifest, "Container", container)->SetAttribute("File", value);
      });
    };
  };
  // Replaces one entry of the unpacked package with other bytes. Keeping the bare pointers is
  // enough because the arguments are string literals, which last as long as the program.
  const auto overwrite = [this](const char* entry, const char* bytes) {
    return [this, entry, bytes](const std::string& folder) {
      WriteFile(folder + "\\" + entry, bytes);
    };
  };
  // For the cases where an entry is missing: the files stay as they are, and only the list of
  // entries to pack is shortened.
  const auto nothing = [](const std::string&) {};
  const std::string open = "LqsPackage2.Package.OpenPackage";
  const std::string bare = "must be a bare entry name of the package file";

  // A way to spoil the package and the error it must lead to. Number and source tell the stages
  // apart: bad entry names are refused by the package itself, missing entries by the archive, and
  // unreadable contents by the reader of that file.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> edit;
    std::vector<std::string> entries;  // empty: all of them
    std::int32_t number;
    std::string source;
    std::vector<std::string> fragments;
  };
  const std::vector<Case> cases = {
      {"parent folder", setFile(0, "..\\Canary.lqpc"), {}, 75, open, {"..\\Canary.lqpc", bare}},
      {"dot dot alone", setFile(1, ".."), {}, 75, open, {"container 2", bare}},
      {"sub folder", setFile(0, "sub\\PackageData1.lqpc"), {}, 75, open, {"separator", bare}},
      {"slash", setFile(0, "sub/PackageData1.lqpc"), {}, 75, open, {"separator", bare}},
      {"absolute", setFile(0, "C:\\Canary.lqpc"), {}, 75, open, {"C:\\Canary.lqpc", bare}},
      {"drive relative", setFile(0, "C:Canary.lqpc"), {}, 75, open, {"\":\"", bare}},
      {"share", setFile(0, "\\\\srv\\share\\x.lqpc"), {}, 75, open, {"separator", bare}},
      {"empty", setFile(0, ""), {}, 75, open, {"is empty", bare}},
      {"control character", setFile(0, "Package\nData1.lqpc"), {}, 75, open,
       {"\"Package\\x0aData1.lqpc\"", "control", bare}},
      {"container archive missing", nothing,
       {"PackageData1.lqpc", "Contents.xml", "KORVELPackage.lqpd"}, 53,
       "ArchiveComponent.Archive.Extract", {"no member \"PackageData2.lqpc\""}},
      {"manifest not XML", overwrite("Contents.xml", "this is no manifest"), {}, 75, "LqsXml",
       {"Contents.xml", "line 1"}},
      {"manifest missing", nothing,
       {"PackageData1.lqpc", "PackageData2.lqpc", "KORVELPackage.lqpd"}, 53,
       "ArchiveComponent.Archive.Extract", {"no member \"Contents.xml\""}},
      {"package data refused", overwrite("KORVELPackage.lqpd", "garbage"), {}, 13,
       "LqsDb.SystemDb.ReadPackageDataFile", {"KORVELPackage.lqpd", "not a package data file"}},
  };
  // Taken once for all cases and compared after each, so a file written by any of them is noticed
  // at once.
  const auto projectBefore = Snapshot("C:\\Trans");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case has its own package and backup file, such as bad0.lqp and bad0.lqb, so nothing
    // carries over from the case before.
    const std::string path = "C:\\In\\bad" + std::to_string(i) + ".lqp";
    Repack(built, path, c.edit, c.entries);
    auto package = TrackedPackage();
    package->SetSystemDb(receiver_->SystemDb());
    package->SetUserData(receiver_->UserData());
    try {
      package->OpenPackage(path, "C:\\Backup\\bad" + std::to_string(i) + ".lqb");
      // Records the failure without leaving the test, so the state checks below still run for a
      // package that opened when it should not have.
      ADD_FAILURE() << "opened";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.Number(), c.number) << error.what();
      if (!c.source.empty()) {
        EXPECT_EQ(error.Source(), c.source) << error.what();
      }
      for (const std::string& fragment : c.fragments)
        EXPECT_NE(error.Description().find(fragment), std::string::npos) << error.what();
    }
    EXPECT_EQ(package->Use(), qsPackageUseUnInit);
    EXPECT_EQ(package->Project(), nullptr);
    EXPECT_EQ(Snapshot("C:\\Trans"), projectBefore);
    EXPECT_EQ(ReadFile("C:\\Canary.lqpc"), "outside every root");
  }

  // A package file cut short, damaged on the way, or with a changed byte in
  // a stored container archive (its CRC no longer matches).
  const std::string bytes = ReadFile(built);
  // A ZIP file keeps its central directory at the end, so the first half alone has lost the list
  // of its members.
  WriteFile("C:\\In\\short.lqp", bytes.substr(0, bytes.size() / 2));
  std::string damaged = bytes;
  // Changes up to 64 bytes starting a quarter of the way in: in a file of 8000 bytes, those from
  // 2000 to 2063. XOR with a value other than zero alters every byte it touches, and the second
  // condition keeps the index inside even a very small file.
  for (std::size_t k = 0; k < 64 && k < damaged.size() / 4; ++k)
    damaged[damaged.size() / 4 + k] = static_cast<char>(damaged[damaged.size() / 4 + k] ^ 0x5a);
  WriteFile("C:\\In\\damaged.lqp", damaged);
  std::string changed = bytes;
  // Looks for the entry's name and then for the next local header mark, which is where the stored
  // container archive begins. If the name is missing, the second search starts past the end and
  // also finds nothing, so the assertion below covers both.
  const std::size_t inner = changed.find(std::string("PK\3\4"), changed.find("PackageData1.lqpc"));
  ASSERT_NE(inner, std::string::npos);
  // Flips one bit beyond the 30 fixed bytes of that header. The file keeps its length and the
  // header its mark and sizes, so the damage shows only when the checksum is compared.
  changed[inner + 40] = static_cast<char>(changed[inner + 40] ^ 1);
  WriteFile("C:\\In\\crc.lqp", changed);
  const std::pair<const char*, const char*> raw[] = {
      {"C:\\In\\short.lqp", "ArchiveComponent.Archive.Extract"},
      {"C:\\In\\damaged.lqp", "ArchiveComponent.Archive.Extract"},
      {"C:\\In\\crc.lqp", "ArchiveComponent.Archive.Extract"},
  };
  for (const auto& [file, source] : raw) {
    SCOPED_TRACE(file);
    auto package = TrackedPackage();
    package->SetSystemDb(receiver_->SystemDb());
    package->SetUserData(receiver_->UserData());
    // The backup file is named after the package, for example short.lqp.lqb, and so is separate
    // for each. Every error must name the package file that is at fault.
    ExpectAutomationError([&] { package->OpenPackage(file, std::string(file) + ".lqb"); }, 75,
                          source, {file});
    EXPECT_EQ(package->Use(), qsPackageUseUnInit);
    EXPECT_EQ(Snapshot("C:\\Trans"), projectBefore);
  }
}

// A manifest may take 256 MiB and 1 KiB for each file that the package's
// container archives hold, counted from their central directories: one that
// would inflate past that is refused, also under a name the archive's
// lookup finds only by ignoring letter case, and leaves nothing in the
// temporary folder. The same manifest beside a container of 1,024 files is
// within its limit and is inflated and parsed (and then refused by the
// parser: spaces are no document).
TEST_F(OpenPackageTest, ManifestLimitFollowsTheFilesOfTheContainerArchives) {
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    with z.open(sys.argv[2], 'w') as m:\n"
      "        block = b' ' * (1 << 20)\n"
      "        for _ in range(256): m.write(block)\n"
      "        m.write(b' ' * 2048)\n"
      "    container = 'PackageData1.lqpc'\n"
      "    with zipfile.ZipFile(container, 'w') as c:\n"
      "        for i in range(int(sys.argv[3])): c.writestr('f%d.txt' % i, '')\n"
      "    z.write(container, compress_type=zipfile.ZIP_STORED)\n";
  // The manifest the script writes is 256 blocks of 1,048,576 spaces plus 2048 more, 268,437,504
  // bytes in all. Its third argument sets how many empty files the container beside it holds.
  WriteFile("C:\\Tools\\bomb.py", script);
  MakeFolder("C:\\In");
  struct Case {
    const char* name;
    int files;
    bool refusedInflating;
  };
  // The manifest is the same size each time. With 0 files the limit is 268,435,456 and with 1 file
  // 268,436,480, still 1024 bytes short; with 1024 files it is 269,484,032 and the manifest fits.
  // The name in capitals checks that the limit is not tied to one spelling.
  for (const Case& c : {Case{"Contents.xml", 0, true}, Case{"CONTENTS.XML", 0, true},
                        Case{"Contents.xml", 1, true}, Case{"Contents.xml", 1024, false}}) {
    SCOPED_TRACE(std::string(c.name) + " beside " + std::to_string(c.files) + " files");
    // The script is run from its own folder because it writes PackageData1.lqpc to the current
    // directory and uses that plain name for the entry as well.
    const auto result = LqsTest::RunCommand(
        "cd " + LqsTest::Quote(Host("C:\\Tools")) + " && python3 bomb.py " +
        LqsTest::Quote(Host("C:\\In\\bomb.lqp")) + " " + LqsTest::Quote(c.name) + " " +
        std::to_string(c.files) + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;

    auto package = TrackedPackage();
    package->SetSystemDb(receiver_->SystemDb());
    // The limit is computed by the rule itself, 256 MiB plus 1024 bytes a file, so the number
    // expected in the message follows the case.
    const std::string limit = std::to_string((256u << 20) + 1024u * static_cast<unsigned>(c.files));
    // Both outcomes carry the same error number, so the source tells them apart: the archive
    // refuses to inflate the manifest, while the XML reader complains only after it has been
    // inflated.
    if (c.refusedInflating)
      ExpectAutomationError(
          [&] { package->OpenPackage("C:\\In\\bomb.lqp", "C:\\Backup\\u.lqb"); }, 75,
          "ArchiveComponent.Archive.Extract",
          {"C:\\In\\bomb.lqp", std::string("member \"") + c.name + "\" refused",
           "more than " + limit + " bytes", "declares 268437504 bytes"});
    else
      ExpectAutomationError([&] { package->OpenPackage("C:\\In\\bomb.lqp", "C:\\Backup\\u.lqb"); },
                            75, "LqsXml", {"Contents.xml: line 1"});
    EXPECT_EQ(package->Use(), qsPackageUseUnInit);
    package.reset();
    // The walk comes after the package is released, so it covers what the failed open and the
    // release leave behind together, including the case where the manifest was inflated in full.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Host("C:\\Temp")))
      EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

}  // namespace
