// The whole exchange through the public API, on two workspace database files
// and two sets of folders: the manager builds a request that carries
// documents, a translation memory, a termbase, reference files and DTD
// settings; the translator opens it, makes the project, imports and extracts
// it, changes the files and answers with a return package; the manager opens the answer, which binds the
// request's project and finds the request, imports it and extracts it. Every
// file that arrives on the manager's side is what the translator sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lqsdb/Workspace.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "tests/package/ReceiveFixture.h"

namespace {

using namespace LqsPackage2;
using namespace std::string_literals;

class RoundTripTest : public LqsTest::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    MakeFolder("C:\\Ws");
    MakeFolder("D:\\Ws");
  }

  void TearDown() override {
    manager_.reset();
    translator_.reset();
    ReceiveTest::TearDown();
  }

  std::shared_ptr<Package> NewPackage(const LqsDb::WorkspacePtr& workspace) {
    auto package = TrackedPackage();
    package->SetUserData(workspace->UserData());
    package->SetSystemDb(workspace->SystemDb());
    return package;
  }

  static void ExtractEverything(const Package& package) {
    const auto containers = package.Containers();
    for (std::int32_t c = 1; c <= containers->Count(); ++c) containers->Item(c)->ExtractAll();
  }

  // The full paths of the included physical files, container by container.
  static std::vector<std::string> Shipped(const Package& package) {
    std::vector<std::string> paths;
    const auto containers = package.Containers();
    for (std::int32_t c = 1; c <= containers->Count(); ++c) {
      const FilesPtr files = containers->Item(c)->Files();
      for (std::int32_t f = 1; f <= files->Count(); ++f) {
        const RealFilesPtr realFiles = files->Item(f)->RealFiles();
        for (std::int32_t r = 1; r <= realFiles->Count(); ++r)
          if (realFiles->Item(r)->Include()) paths.push_back(realFiles->Item(r)->FullFilePath());
      }
    }
    return paths;
  }

  LqsDb::WorkspacePtr manager_;
  LqsDb::WorkspacePtr translator_;
};

TEST_F(RoundTripTest, RequestImportReturnAndImportOfTheReturnCarryEveryFileByteForByte) {
  // ---- The manager's project: German documents, a translation memory
  // below the language folder, a termbase below the project folder, a
  // server termbase of the language, a reference file set of the project and
  // DTD settings of the language.
  manager_ = LqsDb::Workspace::Open("C:\\Ws\\manager.lqdb");
  manager_->SetUser("Mia Manager", "mia@example.org");
  LqsDb::ProjectSpec definition;
  definition.projectId = "PRJ-E";
  definition.name = "Exchange";
  definition.folder = "C:\\Mgr";
  definition.sourceLanguageId = 1033;
  definition.targetLanguages.push_back(
      {1031, "C:\\Mgr\\de", "<loc=srv1><db=de>", {}, {}, {true, "dtd\\de.dtd", "C:\\abs.dtd"}});
  definition.referenceFiles = {"REF-P", {"\\ref\\style.pdf"}};
  definition.projectFiles.push_back({"F1", 1, "Guide", "\\guide.doc", {}, 0, ""});
  definition.projectFiles.push_back({"F2", 2, "Notes", "\\sub\\notes.txt", {}, 0, ""});
  definition.tms.push_back({1031, LqsDb::kLocationLanguage, "mem\\spring.tmx",
                            "C:\\Mgr\\de\\mem\\spring.tmx"});
  definition.tbs.push_back({1031, LqsDb::kLocationProject, "terms\\glossary.tbx",
                            "C:\\Mgr\\terms\\glossary.tbx"});
  definition.tbs.push_back({1031, LqsDb::kLocationLanguageServer, "", ""});
  manager_->CreateProject(definition);
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"de\\guide.doc", "Guide, to translate\0\xff\r\n"s},
      {"de\\sub\\notes.txt", "notes to translate"},
      {"de\\mem\\spring.tmx", "<tmx>\0 manager's memory"s},
      {"de\\mem\\spring.zva", "memory index"},
      {"terms\\glossary.tbx", "<martif>manager's terms</martif>"},
      {"ref\\style.pdf", "%PDF style\0guide"s},
      {"de\\dtd\\de.dtd", "<!ELEMENT doc ANY>"},
  };
  for (const auto& [path, content] : sent) WriteFile("C:\\Mgr\\" + path, content);

  std::string requestId;
  {
    auto request = NewPackage(manager_);
    request->CreatePackage(manager_->UserData()->OpenProject("PRJ-E"));
    request->SetPackageName("Spring");
    request->SetPackageDescription("The spring documents");
    auto de = request->Containers()->Add(qsContainerTypeFile);
    de->SetLangId("1031");
    de->SetBaseFolder("C:\\Mgr\\de");
    for (const char* id : {"F1", "F2"})
      de->Files()->Add(qsPackageFileTypeFile)->SetFileData(manager_->ProjectFile("PRJ-E", id));
    de->Files()->Add(qsPackageFileTypeTm)->SetBaseFile("C:\\Mgr\\de\\mem\\spring.tmx");
    auto project = request->Containers()->Add(qsContainerTypeFile);
    project->SetBaseFolder("C:\\Mgr");
    project->Files()->Add(qsPackageFileTypeTb)->SetBaseFile("C:\\Mgr\\terms\\glossary.tbx");
    project->Files()
        ->Add(qsPackageFileTypeReferenceFile)
        ->SetReferenceFilesData(manager_->UserData()->OpenProject("PRJ-E")->ReferenceFilesData());
    de->Files()->Add(qsPackageFileTypeDtd)->SetBaseFile("C:\\Mgr\\de\\dtd\\de.dtd");
    request->BuildPackage("C:\\Out\\request.lqp", "C:\\Out\\request.xml");
    requestId = request->PackageId();
  }

  // ---- The translator: a workspace that does not know the project.
  translator_ = LqsDb::Workspace::Open("D:\\Ws\\translator.lqdb");
  translator_->SetUser("Tom Translator", "tom@example.org");
  {
    auto received = NewPackage(translator_);
    received->OpenPackage("C:\\Out\\request.lqp", "D:\\Backup\\request.lqb");
    ASSERT_EQ(received->Project(), nullptr);
    received->CreateProjectInstance("D:\\Work");
    received->ImportData();
  }
  {
    // Opened again, the package binds the project it made.
    auto received = NewPackage(translator_);
    received->OpenPackage("C:\\Out\\request.lqp", "D:\\Backup\\request2.lqb");
    ASSERT_NE(received->Project(), nullptr);
    EXPECT_TRUE(received->AlreadyImported());
    ExtractEverything(*received);
  }
  for (const auto& [path, content] : sent) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFile("D:\\Work\\" + path), content);
  }
  const auto tProject = translator_->UserData()->OpenProject("PRJ-E");
  EXPECT_EQ(tProject->TargetLanguages()->ItemByLanguageId(1031)->ServerTermbaseDescriptor(),
            "<loc=srv1><db=de>");

  // The translator's work.
  const std::vector<std::pair<std::string, std::string>> answered = {
      {"de\\guide.doc", "Anleitung, \xc3\xbc" "bersetzt\0\r\n"s},
      {"de\\sub\\notes.txt", "Notizen"},
      {"de\\mem\\spring.tmx", "<tmx>\0 memory with the new units"s},
      {"de\\mem\\spring.zva", "memory index, grown"},
      {"terms\\glossary.tbx", "<martif>terms, with the translator's</martif>"},
      {"ref\\style.pdf", "%PDF style\0guide, annotated"s},
      {"de\\dtd\\de.dtd", "<!ELEMENT doc (p*)>"},
  };
  for (const auto& [path, content] : answered) WriteFile("D:\\Work\\" + path, content);

  // ---- The return package, for the imported request.
  std::string replyId;
  {
    const auto request = tProject->Packages()->ItemById(requestId);
    ASSERT_EQ(request->Kind(), LqsDb::kKindReceivedRequest);
    ASSERT_EQ(request->Tms()->Count(), 1);
    EXPECT_EQ(request->Tms()->Item(1)->Path(), "D:\\Work\\de\\mem\\spring.tmx");
    auto answer = NewPackage(translator_);
    answer->CreateReturnPackage(request);
    EXPECT_EQ(answer->SenderName(), "Tom Translator");
    // The server termbase of the language goes back as its descriptor.
    bool descriptor = false;
    const auto containers = answer->Containers();
    for (std::int32_t c = 1; c <= containers->Count(); ++c)
      for (std::int32_t f = 1; f <= containers->Item(c)->Files()->Count(); ++f) {
        const IFilePtr file = containers->Item(c)->Files()->Item(f);
        if (file->FileType() == qsPackageFileTypeZelkDescriptor)
          descriptor = file->BaseFile() == "<loc=srv1><db=de>";
      }
    EXPECT_TRUE(descriptor);
    answer->BuildPackage("D:\\Out\\return.lqp", "D:\\Out\\return.xml");
    std::vector<std::string> shipped = Shipped(*answer);
    std::sort(shipped.begin(), shipped.end());
    EXPECT_EQ(shipped, (std::vector<std::string>{
                           "D:\\Work\\de\\dtd\\de.dtd", "D:\\Work\\de\\guide.doc",
                           "D:\\Work\\de\\mem\\spring.tmx", "D:\\Work\\de\\mem\\spring.zva",
                           "D:\\Work\\de\\sub\\notes.txt", "D:\\Work\\ref\\style.pdf",
                           "D:\\Work\\terms\\glossary.tbx"}));
    replyId = answer->PackageId();
    EXPECT_EQ(answer->PackageData()->RequestId(), requestId);
  }
  ASSERT_FALSE(replyId.empty());

  // ---- The manager takes the answer in.
  {
    auto reply = NewPackage(manager_);
    reply->OpenPackage("D:\\Out\\return.lqp", "C:\\Backup\\return.lqb");
    EXPECT_EQ(reply->PackageType(), qsPackageTypeReturn);
    ASSERT_NE(reply->Project(), nullptr);
    EXPECT_EQ(reply->Project()->ProjectId(), "PRJ-E");
    ASSERT_NE(reply->OriginalPackageData(), nullptr);
    EXPECT_EQ(reply->OriginalPackageData()->PackageId(), requestId);
    EXPECT_FALSE(reply->AlreadyImported());
    reply->ImportData();
    EXPECT_TRUE(reply->AlreadyImported());
    ExtractEverything(*reply);
    for (const auto& [path, content] : answered) {
      SCOPED_TRACE(path);
      EXPECT_EQ(ReadFile("C:\\Mgr\\" + path), content);
    }
    // The reply record names the manager's own resources again.
    const auto stored = manager_->UserData()->OpenProject("PRJ-E")->Packages()->ItemById(replyId);
    EXPECT_EQ(stored->Kind(), LqsDb::kKindReceivedReply);
    EXPECT_EQ(stored->RequestId(), requestId);
    ASSERT_EQ(stored->Tms()->Count(), 1);
    EXPECT_EQ(stored->Tms()->Item(1)->Path(), "C:\\Mgr\\de\\mem\\spring.tmx");
    ASSERT_EQ(stored->Tbs()->Count(), 2);
    EXPECT_EQ(stored->Tbs()->Item(1)->Path(), "C:\\Mgr\\terms\\glossary.tbx");

    // What the answer replaced can be put back.
    reply->UndoContainerExportOperations();
    for (const auto& [path, content] : sent) {
      SCOPED_TRACE(path);
      EXPECT_EQ(ReadFile("C:\\Mgr\\" + path), content);
    }
  }
}

}  // namespace
