// Creating and re-creating a return package from a request record of the
// translator's project: the files it takes over, the details it sets, the
// refusals, the trap over the resource steps, and the reply record that its
// build makes or, re-created, reuses.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lqsdb/Workspace.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/package/ReceiveFixture.h"

namespace {

using namespace LqsPackage2;
using LqsTest::ExpectAutomationError;
using LqsTest::PackageErrorNumber;

const std::int32_t kForUse = PackageErrorNumber(qsPackageErrorInvalidOperationForUse);
constexpr const char* kCreateSource = "LqsPackage2.Package.CreateReturnPackage";

// The translator's project "PRJ-R" in C:\p with German (1031) and French
// (1036), in the manager's workspace of the fixture (the side does not
// matter to these members), and a received request of it.
class ReturnPackageTest : public LqsTest::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    LqsDb::ProjectSpec definition;
    definition.projectId = "PRJ-R";
    definition.name = "Return";
    definition.folder = "C:\\p";
    definition.sourceLanguageId = 1033;
    definition.targetLanguages.push_back({1031, "C:\\p\\de", "", {}, {}, {}});
    definition.targetLanguages.push_back({1036, "C:\\p\\fr", "", {}, {}, {}});
    // F3 is checked out here already (state 2).
    for (const auto& [id, path, state] :
         std::vector<std::tuple<std::string, std::string, std::int32_t>>{
             {"F1", "\\a.doc", 0}, {"F2", "\\ref.pdf", 0}, {"F3", "\\b.doc", 2}, {"F4", "\\c.doc", 3}})
      definition.projectFiles.push_back({id, 0, id, path, {}, state, ""});
    MakeFolder("C:\\p\\de");
    MakeFolder("C:\\p\\fr");
    for (const char* file : {"C:\\p\\de\\a.doc", "C:\\p\\de\\ref.pdf", "C:\\p\\de\\b.doc",
                             "C:\\p\\fr\\c.doc"})
      WriteFile(file, file);
    project_r_ = workspace_->CreateProject(definition);
  }

  void TearDown() override {
    project_r_.reset();
    ReceiveTest::TearDown();
  }

  // A received request of PRJ-R with these files; F2 goes as a reference.
  LqsDb::PackageDataPtr Request(const std::vector<LqsDb::PackageFileSpec>& files = {
                                    {1031, "F1", false}, {1031, "F2", true}, {1036, "F4", false},
                                    {1031, "F3", false}}) {
    LqsDb::PackageRecordSpec definition;
    definition.packageName = "Spring drop";
    definition.description = "Manuals, spring";
    definition.kind = LqsDb::kKindReceivedRequest;
    definition.files = files;
    return workspace_->AddPackageRecord("PRJ-R", definition);
  }

  std::shared_ptr<Package> Fresh() {
    auto package = TrackedPackage();
    package->SetUserData(workspace_->UserData());
    package->SetSystemDb(workspace_->SystemDb());
    return package;
  }

  // "base folder lang=id: file, file" per container.
  static std::string Shape(const Package& package) {
    std::string text;
    const auto containers = package.Containers();
    for (std::int32_t c = 1; c <= containers->Count(); ++c) {
      const auto container = containers->Item(c);
      text += container->BaseFolder() + " lang=" + container->LangId() + ":";
      const auto files = container->Files();
      for (std::int32_t f = 1; f <= files->Count(); ++f)
        text += " " + files->Item(f)->FileData()->Identifier() + "/" +
                std::to_string(files->Item(f)->AddAs());
      text += "\n";
    }
    return text;
  }

  LqsDb::ProjectPtr project_r_;
};

TEST_F(ReturnPackageTest, TakesOverTheRequestsFilesAndDetails) {
  const auto request = Request();
  workspace_->SetUser("Tom Translator", "tom@example.org");
  auto package = Fresh();
  package->CreateReturnPackage(request);

  EXPECT_EQ(package->Use(), qsPackageUseCreate);
  EXPECT_EQ(package->PackageType(), qsPackageTypeReturn);
  EXPECT_EQ(package->Project()->ProjectId(), "PRJ-R");
  EXPECT_EQ(package->OriginalPackageData(), request);
  EXPECT_EQ(package->PackageName(), "Spring drop");
  EXPECT_EQ(package->PackageDescription(), "Manuals, spring");
  EXPECT_EQ(package->SenderName(), "Tom Translator");
  EXPECT_EQ(package->SenderEmail(), "tom@example.org");
  // The reference record adds nothing; the two German files share the
  // container made for the first; the checked-out F3 keeps the way it
  // reports (as a reference), the others go as normal files.
  EXPECT_EQ(Shape(*package),
            "C:\\p\\de lang=1031: F1/0 F3/1\n"
            "C:\\p\\fr lang=1036: F4/0\n");
}

TEST_F(ReturnPackageTest, RefusedOutsideUninitialisedUseWithCreateReturnPackagesSource) {
  const auto request = Request();
  const std::string built = BuildRequest();
  ReceiverKnowsProject({1031});
  auto created = CreatedPackage();
  auto opened = Open(built);
  auto inspected = TrackedPackage();
  inspected->OpenContentsFile("C:\\Out\\Contents.xml");
  for (const auto& package : {created, opened, inspected}) {
    const qsPackageUse use = package->Use();
    const std::string manifest = Manifest(*package)->Xml();
    for (const bool recreate : {false, true}) {
      SCOPED_TRACE(std::to_string(use) + (recreate ? " re-create" : " create"));
      ExpectAutomationError(
          [&] {
            recreate ? package->ReCreateReturnPackage(request)
                     : package->CreateReturnPackage(request);
          },
          kForUse, kCreateSource);
      EXPECT_EQ(package->Use(), use);
      EXPECT_EQ(Manifest(*package)->Xml(), manifest);
    }
  }
}

// A language the project lacks fails at its lookup with the database's own
// error, before any resource step: no translation memory container appears.
TEST_F(ReturnPackageTest, ARecordOfNoTargetLanguageFailsBeforeTheResourceSteps) {
  const auto request = Request({{1031, "F1", false}, {1049, "F4", false}});
  workspace_->AddResource(request, LqsDb::ResourceList::TranslationMemories,
                          {1031, LqsDb::kLocationProject, "mem\\a.tm", "C:\\p\\mem\\a.tm"});
  auto package = Fresh();
  ExpectAutomationError([&] { package->CreateReturnPackage(request); }, 5,
                        "LqsDb.TargetLanguages.ItemByLanguageId", {"1049"});
  EXPECT_EQ(package->Use(), qsPackageUseUnInit);
  EXPECT_EQ(Shape(*package), "C:\\p\\de lang=1031: F1/0\n lang=1049:\n");
}

// Whatever fails in the resource steps reaches the host as error 3 with no
// source; its description keeps the error that occurred. The object keeps
// what was done and cannot become a package any more.
TEST_F(ReturnPackageTest, AFailedResourceStepIsReportedAsError3NamingItsCause) {
  const auto request = Request({{1031, "F1", false}});
  workspace_->AddResource(request, LqsDb::ResourceList::TranslationMemories,
                          {1031, LqsDb::kLocationLanguage, "much\\too\\long\\mem\\a.tm", "C:\\a.tm"});
  for (const bool recreate : {false, true}) {
    SCOPED_TRACE(recreate ? "re-create" : "create");
    auto package = Fresh();
    ExpectAutomationError(
        [&] {
          recreate ? package->ReCreateReturnPackage(request)
                   : package->CreateReturnPackage(request);
        },
        3, "", {"error 5 (LqsPackage2.", "much\\too\\long\\mem\\a.tm", "is longer than the path"});
    EXPECT_EQ(package->Use(), qsPackageUseUnInit);
    EXPECT_EQ(package->PackageName(), "Spring drop");
    EXPECT_EQ(Shape(*package), "C:\\p\\de lang=1031: F1/0\n");
    // The collection is bound to the first manifest already.
    ExpectAutomationError([&] { package->CreateReturnPackage(request); }, kForUse, "");
    EXPECT_EQ(package->Use(), qsPackageUseUnInit);
  }
}

// A first build makes the reply record; a re-created return builds into
// that same record and leaves the details the first build stored.
TEST_F(ReturnPackageTest, AReCreatedReturnReusesTheReplyRecord) {
  const auto request = Request();
  const auto packages = project_r_->Packages();
  auto recreatedFirst = Fresh();
  recreatedFirst->ReCreateReturnPackage(request);
  EXPECT_EQ(recreatedFirst->Use(), qsPackageUseCreate);
  // No reply yet: nothing to build into, and no record is made.
  ExpectAutomationError([&] { recreatedFirst->BuildPackage("C:\\Out\\r0.lqp", "C:\\Out\\c0.xml"); },
                        91, "LqsPackage2.Package.BuildPackage",
                        {"no package record to build into", "re-created", request->PackageId()});
  EXPECT_EQ(packages->Count(), 1);

  auto first = Fresh();
  first->CreateReturnPackage(request);
  first->BuildPackage("C:\\Out\\r1.lqp", "C:\\Out\\c1.xml");
  ASSERT_EQ(packages->Count(), 2);
  const auto reply = first->PackageData();
  EXPECT_EQ(reply->Kind(), LqsDb::kKindReply);
  EXPECT_EQ(reply->RequestId(), request->PackageId());
  EXPECT_EQ(first->PackageId(), reply->PackageId());
  EXPECT_EQ(first->FindReplyPackage(request)->PackageId(), reply->PackageId());
  EXPECT_EQ(reply->ContentsFilePath(), "C:\\Out\\c1.xml");

  auto again = Fresh();
  again->ReCreateReturnPackage(request);
  again->BuildPackage("C:\\Out\\r2.lqp", "C:\\Out\\c2.xml");
  EXPECT_EQ(packages->Count(), 2);
  EXPECT_EQ(again->PackageId(), reply->PackageId());
  EXPECT_EQ(again->PackageData()->PackageId(), reply->PackageId());
  EXPECT_EQ(reply->ContentsFilePath(), "C:\\Out\\c1.xml");
  EXPECT_EQ(ReadFile("C:\\Out\\c2.xml").empty(), false);

  // A plain second return makes a reply of its own.
  auto other = Fresh();
  other->CreateReturnPackage(request);
  other->BuildPackage("C:\\Out\\r3.lqp", "C:\\Out\\c3.xml");
  EXPECT_EQ(packages->Count(), 3);
  EXPECT_NE(other->PackageId(), reply->PackageId());
}

}  // namespace
